/*
 * Turns the property selection of a request into a set, or answers the request with the reason and
 * returns nothing. The first bad element ends the reading, so no partial set gets out.
 */
#include "property/PropertyList.h"

#include "request/RequestError.h"
#include "util/Json.h"

bool respondErrorIfUnanswered(Message* request, HL::TemporaryStringView message)
{
    return HL::respondIfFailed(false, request, message);
}

namespace {

std::optional<HL::PropertySet> fail(Message* request, HL::TemporaryStringView message)
{
    respondErrorIfUnanswered(request, message);
    return std::nullopt;
}

} // namespace

std::optional<HL::PropertySet> parsePropertyList(const Json::Value& value, Message* request)
{
    HL::PropertySet set;
    if (value.isString()) {
        if (HL::jsonStringView(value) != HL::TemporaryStringView("all")) return fail(request, "expected 'all' or property list");
        // The items stay empty here, so contains() is false for every property: ask isAll() first.
        set.setAll();
        return set;
    }
    if (!value.isArray()) return fail(request, "expected 'all' or property list");
    for (const Json::Value& element : value) {
        const std::optional<Property> property = findProperty(HL::jsonStringView(element));
        if (!property) return fail(request, "no such property");
        // Checked here because add() would silently ignore the repeated name.
        if (set.contains(*property)) return fail(request, "duplicate property in list");
        set.add(*property);
    }
    return set;
}
