/*
 * Answers a request for several components at once and builds the JSON they consist of. The names
 * are checked and sorted into known and unknown before anything is serialized, so a refused
 * request gets only its error and no partial result. Each known component is then rendered from
 * the store's maps or from a service, under the name the client sent. The house object is shared
 * with the change broadcast, so both show the same members.
 */
#include "data/datastorage.h"

#include "data/area.h"
#include "data/device.h"
#include "data/housemode.h"
#include "data/room.h"
#include "data/shortcut.h"
#include "enums/ErrorList.h"
#include "message/GetAllRequest.h"
#include "message/Message.h"
#include "message/MessageTranceiver.h"
#include "message/Notify.h"
#include "service/service.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Json.h"
#include "util/RequestError.h"

#include <ctime>

namespace {

constexpr Json::ArrayIndex maxComponents = 128;
constexpr std::size_t maxComponentNameLength = 128;

// The first failing check answers the request.
bool parseGetAll(Message& request, GetAllRequest& getAll)
{
    // The order matters: the pointer is tested before it is dereferenced, and the array type
    // before the size. A list of 128 entries passes, 129 is refused.
    if (!HL::respondIfFailed(getAll.id.isNull(), &request, "id must =null when component=null")
        || !HL::respondIfFailed(getAll.components != nullptr, &request,
                                "param.components is required when 'component'=null")
        || !HL::respondIfFailed(getAll.components->isArray(), &request, "param.components must be an array")
        || !HL::respondIfFailed(getAll.components->size() <= maxComponents, &request,
                                "too many components in param.components"))
        return false;
    for (const Json::Value& entry : *getAll.components) {
        if (!HL::respondIfFailed(entry.isString(), &request, "param.components may only contain strings")) return false;
        const HL::TemporaryStringView name = HL::jsonStringView(entry);
        // Checked before the name is copied, so an unknown name echoed in the answer is at most
        // 128 long.
        if (!HL::respondIfFailed(name.size() <= maxComponentNameLength, &request, "component name too long"))
            return false;
        // The known names are keyed by component, so a repeated one is serialized once, under the
        // spelling that came last.
        const Component component = parseComponentName(name);
        if (component == Component::unknown)
            getAll.unknown.insert(name.toString());
        else
            getAll.requested[component] = name.toString();
    }
    // One such entry refuses the whole request, but only after the loop, so a malformed entry
    // anywhere in the list is reported first.
    return HL::respondIfFailed(!getAll.requested.contains(Component::config), &request,
                               "it is forbidden to ask for 'config' as part of param.components");
}

template <typename Map, typename ToJson>
Json::Value arrayOf(const Map& map, ToJson toJson)
{
    // Starting as an array makes an empty map come out as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const auto& [key, object] : map) array.append(toJson(*object));
    return array;
}

auto plainJson = [](const auto& object) { return object.toJson(); };

} // namespace

bool DataStorage::getComponents(Message& request)
{
    GetAllRequest getAll(request);
    // The failed check has already answered, so no second response is sent here.
    if (!parseGetAll(request, getAll)) return false;
    Json::Value result(Json::objectValue);
    for (const auto& [component, name] : getAll.requested) result[name] = componentJson(component);
    // An unknown name does not fail the request; it appears in the result with a null value.
    for (const std::string& name : getAll.unknown) result[name] = Json::Value();
    return request.respondSuccess(result);
}

Json::Value DataStorage::componentJson(Component component) const
{
    switch (component) {
    case Component::device:
        return arrayOf(devices_, [](const Device& device) { return device.toJson(true); });
    case Component::room:
        return arrayOf(rooms_, plainJson);
    case Component::area:
        return arrayOf(areas_, plainJson);
    case Component::thing:
        return arrayOf(things_, plainJson);
    case Component::mode:
        return arrayOf(houseModes_, plainJson);
    case Component::timer:
        return arrayOf(timers_, plainJson);
    case Component::shortcut:
        return arrayOf(shortcuts_, plainJson);
    case Component::house: {
        Json::Value house;
        houseToJson(house);
        return house;
    }
    case Component::error: {
        // The providers fill this one list in turn, and it is turned into JSON only after the last
        // of them has run.
        ErrorList errors;
        errorProviders_.notify(&DataInterfaces::ErrorProvider::getErrors, errors);
        return errors.json();
    }
    case Component::hub: {
        Json::Value hub;
        service().hubService.toJson(hub);
        return hub;
    }
    case Component::state:
        return deviceStatesJson();
    // The services are written by their own subsystem.
    case Component::service:
        return Json::Value(Json::objectValue);
    // A component that parses but has no case above gives null, just like an unknown name.
    default:
        return Json::Value();
    }
}

Json::Value DataStorage::deviceStatesJson() const
{
    Json::Value states(Json::objectValue);
    // A reference into states, so the appends below land in the returned object.
    Json::Value& devices = states["devices"] = Json::Value(Json::arrayValue);
    for (const auto& [id, device] : devices_) devices.append(device->states().toJson());
    return states;
}

void DataStorage::houseToJson(Json::Value& out) const
{
    // Drops whatever the caller's value held before.
    out = Json::Value(Json::objectValue);
    out["vesk"] = true;
    out["mode"] = currentMode_;
    out["learning"] = service().learnHandler.learningJson();
    out["time"] = HL::utcTimeJson(std::time(nullptr));
    out["uptime"] = Json::Int64(startClock_.elapsed());
    out["hubId"] = hubId_;
}

void DataStorage::publishHouseChanged(MessageTranceiver& tranceiver) const
{
    // Built anew for each broadcast, so time and uptime are those of the sending.
    Json::Value house;
    houseToJson(house);
    Notify notify(Command::set, Component::house, Json::Value(), std::move(house));
    tranceiver.broadcast(notify);
}
