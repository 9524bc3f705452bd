// Set requests of a room: its heating target.
#include "data/room.h"

#include "message/Message.h"
#include "util/Format.h"
#include "util/Json.h"
#include "util/RequestError.h"

namespace {

// The callers return this result as their own, so a refusal both answers the request and ends the
// check.
bool refuse(Message* request, const std::string& text)
{
    return HL::respondIfFailed(false, request, text);
}

// The type test comes first because asDouble() throws on a value it cannot convert. Both bounds
// are allowed: 5.0 and 50.0 pass, 4.9 and 50.1 are refused.
bool checkNumber(HL::TemporaryStringView name, const Json::Value& value, Message* request)
{
    if (!value.isNumeric()) return refuse(request, HL::format(name, " must be a number."));
    const double number = value.asDouble();
    if (number < 5.0 || number > 50.0) return refuse(request, HL::format(name, " is out of range."));
    return true;
}

// An empty object passes, since "desired" is optional; the first unknown member or bad value ends
// the loop.
bool validateHeating(const Json::Value& heating, Message* request)
{
    if (!heating.isObject()) return refuse(request, "'heating' must be an object.");
    for (auto member = heating.begin(); member != heating.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        if (name != "desired")
            return refuse(request, HL::format("unexpected property ", HL::Text::quote(name), " in 'heating'"));
        if (!checkNumber("heating.desired", *member, request)) return false;
    }
    return true;
}

} // namespace

// Reads only and changes nothing in the room. An empty param passes.
bool Room::validateSet(const Json::Value& param, Message* request)
{
    if (!param.isObject()) return refuse(request, "param must be an object for room set requests.");
    for (auto member = param.begin(); member != param.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        if (name != "heating") return refuse(request, HL::format("unexpected property ", HL::Text::quote(name), "."));
        if (!validateHeating(*member, request)) return false;
    }
    return true;
}

bool Room::set(const Json::Value& param, Message* request)
{
    // The whole param is checked before anything is applied, so a refused request leaves the
    // target as it was.
    if (!validateSet(param, request)) return false;
    // Without "heating" this reads as null, which has no members, so an empty param succeeds and
    // sets nothing.
    const Json::Value& heating = param["heating"];
    if (heating.isMember("desired")) setHeatingDesired(heating["desired"].asDouble());
    return true;
}
