/*
 * Turns a request on the "areas" property into a single call that dismisses or confirms one area,
 * and hands JSON output on to Areas. validate and set share parse, which checks the request and
 * picks the action without changing anything. set wraps the action and the area in a SetOperation,
 * whose commit makes the call on Areas. Its destructor commits as well, so an operation dropped
 * without a rollback still acts.
 */
#include "FireAlarm/AreasProperty.h"

#include <cstring>

#include "FireAlarm/Areas.h"
#include "data/rooms/area.h"
#include "data/datastorage.h"
#include "request/RequestError.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"
#include "util/Parse.h"

namespace FireAlarm {

namespace {

// The member name as a whole decimal number, as strtoll reads it; a name holding a NUL
// byte names no area.
bool parseAreaId(HL::TemporaryStringView name, int64_t& out)
{
    // parseInt64 gets a bare C string, which ends at the first NUL, so without the memchr test a
    // name of "12", NUL, "7" would be read as area 12.
    if (name.empty() || std::memchr(name.data(), '\0', name.size())) return false;
    return HL::parseInt64(name.toString().c_str(), out);
}

int32_t areaStateNamed(HL::TemporaryStringView name)
{
    for (int32_t state = 0; state < areaStateCount; ++state) {
        if (name == toString(AreaState(state))) return state;
    }
    return -1;
}

// The members of one area's object: only "state", a name of an area state.
bool parseAreaObject(AreasProperty::AreaSetRequest& out, const Json::Value& object, Message* request)
{
    for (auto member = object.begin(); member != object.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        if (name != "state") return HL::unexpectedMember(request, name, "param.areas[...]", "area property");
        // noop starts out true and is cleared only here. A request such as {"12": {}} therefore
        // passes as one that asks for nothing, and parse accepts it without looking up area 12.
        out.noop = false;
        out.state = areaStateNamed(HL::jsonStringView(*member));
        if (out.state == -1) return HL::respondIfFailed(false, request, "invalid param.areas[...].state");
    }
    return true;
}

} // namespace

AreasProperty::AreasProperty(ServiceValue& service, Areas& areas) : ServiceProperty("areas", service), areas_(areas)
{
    areas_.setChangedCallback({static_cast<ServiceProperty*>(this), &ServiceProperty::markChanged});
}

AreasProperty::~AreasProperty()
{
    // The callback holds a pointer to this property, so it has to go before the property does.
    // Areas must therefore outlive the property.
    areas_.setChangedCallback({});
}

bool AreasProperty::parse(AreaSetRequest& out, const ServiceValue& service, const Areas& areas,
                          const Json::Value& value, Message* request)
{
    if (!value.isObject()) return HL::respondIfFailed(false, request, "param.areas must be an object");
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (!parseAreaId(HL::jsonKeyView(member), out.areaId)) return HL::respondIfFailed(false, request, "area not found");
        if (!member->isObject()) return HL::respondIfFailed(false, request, "areas in param.areas must be objects");
        if (!parseAreaObject(out, *member, request)) return false;
    }
    // Counted after the loop, so an error inside a member is reported before the error about the
    // count. With several members out holds a mix of their values, which this refusal keeps from
    // being used.
    if (value.size() > 1) return HL::respondIfFailed(false, request, "param.areas may only contain one area");
    if (out.noop) return true;
    out.area = service.dataStorage()->getArea(out.areaId);
    if (!out.area) return HL::respondIfFailed(false, request, "area not found");
    // Asking for the state the area already has succeeds with a null action. States other than
    // dismissed and confirmed are accepted in this case only; otherwise the switch below refuses
    // them.
    if (AreaState(out.state) == areas.areaState(*out.area)) {
        out.noop = true;
        return true;
    }
    switch (AreaState(out.state)) {
    case AreaState::dismissed: out.action = &Areas::dismissArea; return true;
    case AreaState::confirmed: out.action = &Areas::confirmArea; return true;
    default: return HL::respondIfFailed(false, request, "invalid param.areas[...].state");
    }
}

bool AreasProperty::validate(const Json::Value& value, Message* request)
{
    // The result is thrown away. set parses again and so judges the request by the area's state at
    // that time.
    AreaSetRequest scratch;
    return parse(scratch, service(), areas_, value, request);
}

std::unique_ptr<ServicePropertySetOperation> AreasProperty::set(const Json::Value& value, Message* request)
{
    AreaSetRequest parsed;
    if (!parse(parsed, service(), areas_, value, request)) return nullptr;
    // For a noop request the action is null and the operation reports itself as a noop; a null
    // return is kept for refused requests.
    return std::make_unique<SetOperation>(parsed.action, std::move(parsed.area), areas_);
}

void AreasProperty::toJson(Json::Value& out) const
{
    areas_.toJson(out);
}

void AreasProperty::appendJsonText(std::string& out) const
{
    areas_.appendJsonText(out);
}

void AreasProperty::SetOperation::commit()
{
    // Taking the area out of the member first makes a second commit, such as the destructor's, do
    // nothing. The local pointer keeps the area alive during the call.
    const std::shared_ptr<Area> area = std::move(area_);
    area_.reset();
    if (action_ && area) (areas_.*action_)(*area);
}

} // namespace FireAlarm
