/*
 * Turns a device's state tree into JSON and marks an active alarm event as cleared. The JSON side
 * nests one helper per level, from services through attributes to values. The clearing side checks
 * the tree, sets the time there and in the pending change marks, asks for a delayed write-back and
 * queues an event for publishing. The tree and the marks are shared with the storing code, which
 * later turns the marks into SQL.
 */
#include "data/devicestates/DeviceStatesImpl.h"

#include "mqtt/Client.h"
#include "util/Json.h"
#include "util/Random.h"
#include "util/Time.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskService.h"
#include "vesktime/VeskTimeStamp.h"

#include <string>

using State = DeviceStates::State;
using Changes = DeviceStates::Changes;

namespace {

constexpr HL::CStringLiteralView markedClearedTopic = "pt:j1/mt:evt/rt:app/rn:device-states/ad:1";
constexpr std::int32_t clearWriteDelaySeconds = 60;

Json::Value stampJson(TimeStamp stamp)
{
    Json::Value text;
    TimeStamp::format(stamp, text);
    return text;
}

Json::Value valueJson(const State::Value& value)
{
    Json::Value json(Json::objectValue);
    json["val_t"] = value.val_t;
    json["val"] = value.val;
    json["ts"] = stampJson(value.ts);
    // Props and tags that are empty or of another JSON type are left out, so a reader has to take
    // a missing member as empty.
    if (value.props.isObject() && !value.props.empty()) json["props"] = value.props;
    if (value.tags.isArray() && !value.tags.empty()) json["tags"] = value.tags;
    if (value.clearTs) json["cleared"] = stampJson(*value.clearTs);
    return json;
}

Json::Value attributeJson(const std::string& name, const State::Attribute& attribute)
{
    Json::Value json(Json::objectValue);
    json["name"] = name;
    // The empty array is placed in the object first and filled through the reference, which saves
    // copying the finished list.
    Json::Value& values = json["values"] = Json::Value(Json::arrayValue);
    for (const auto& [key, value] : attribute.values) values.append(valueJson(value));
    return json;
}

Json::Value serviceJson(const std::string& address, const State::Service& service)
{
    Json::Value json(Json::objectValue);
    json["addr"] = address;
    json["name"] = service.name;
    Json::Value& attributes = json["attributes"] = Json::Value(Json::arrayValue);
    for (const auto& [name, attribute] : service.attributes) attributes.append(attributeJson(name, attribute));
    return json;
}

bool isActiveAlarm(const State::Value& value)
{
    // The type check comes first, so a plain number or text counts as not active instead of being
    // searched for a member. {"status":"activ"} passes, {"status":"deactiv"} does not.
    return value.val.isObject() && HL::jsonMemberStringView(value.val, "status") == "activ";
}

std::string markedClearedEvent(std::int64_t deviceId, std::string_view address, std::string_view event,
                               TimeStamp cleared, const VeskCommand* command)
{
    Json::Value val(Json::objectValue);
    val["device_id"] = std::to_string(deviceId);
    val["addr"] = std::string(address);
    val["event"] = std::string(event);
    val["ts"] = stampJson(cleared);
    Json::Value message(Json::objectValue);
    message["ctime"] = VeskTimeStamp::format();
    message["serv"] = "device-states";
    message["type"] = "evt.alarm.marked_cleared";
    message["val_t"] = "str_map";
    message["val"] = std::move(val);
    message["ver"] = "1";
    message["props"] = Json::Value(Json::objectValue);
    message["tags"] = Json::Value(Json::arrayValue);
    message["uid"] = HL::uuid4();
    message["corid"] = VeskCommand::replyCorid(command);
    return HL::toJsonText(message);
}

} // namespace

// Services, attributes and values come in no particular order.
Json::Value DeviceStates::Impl::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(deviceId);
    Json::Value& services = json["services"] = Json::Value(Json::arrayValue);
    for (const auto& [address, service] : root) services.append(serviceJson(address, service));
    return json;
}

// Returns false and changes nothing unless the service is an alarm and the event has a value that
// is active and not yet cleared. A second call for the same event therefore publishes nothing
// while the first clear time stands.
bool DeviceStates::Impl::markCleared(Client& client, const VeskService& service, std::string_view event,
                                     const VeskCommand* command)
{
    if (!service.isAlarm()) return false;
    const TimeStamp now{clock()};
    const std::string_view address(service.address());
    State::Service* stateService = HL::findEntry(root, address);
    State::Attribute* alarm = stateService ? HL::findEntry(stateService->attributes, "alarm") : nullptr;
    // Each lookup depends on the one before, so an unknown service, a missing alarm attribute and
    // an unknown event all end as null here.
    State::Value* value = alarm ? HL::findEntry(alarm->values, event) : nullptr;
    if (!value || !isActiveAlarm(*value) || value->clearTs) return false;

    value->clearTs = now;
    // Only the clear time is marked: the row itself is written by the report that made it.
    Changes::Service& marks = HL::findOrAdd(changes, address);
    // No service name is set in the marks, and storeService inserts a missing service row only
    // when it has one. If the same mark also carries a value, storeAttribute writes that row first
    // and then puts the clear time on it.
    HL::findOrAdd(HL::findOrAdd(marks.attributes, "alarm").values, event).clearTs = now;
    // With a write-back pending at 30 seconds this call changes nothing; with one pending at 300
    // it is replaced by one at 60. Without a database nothing is scheduled, yet the event below
    // still goes out.
    scheduleStore(clearWriteDelaySeconds);
    client.publish_later(markedClearedTopic, markedClearedEvent(deviceId, address, event, now, command));
    return true;
}
