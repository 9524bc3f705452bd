#include "property/PropertyList.h"

#include "enums/JsonText.h"
#include "message/Message.h"

bool respondErrorIfUnanswered(Message* request, HL::TemporaryStringView message)
{
    if (request && !request->isAnswered()) request->respondError(message);
    return false;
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
        if (jsonText(value) != HL::TemporaryStringView("all")) return fail(request, "expected 'all' or property list");
        set.setAll();
        return set;
    }
    if (!value.isArray()) return fail(request, "expected 'all' or property list");
    for (const Json::Value& element : value) {
        const std::optional<Property> property = findProperty(jsonText(element));
        if (!property) return fail(request, "no such property");
        if (set.contains(*property)) return fail(request, "duplicate property in list");
        set.add(*property);
    }
    return set;
}
