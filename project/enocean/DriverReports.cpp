// The device's readings as events of its EnOcean thing, and the bus commands of its services.
#include "enocean/Driver.h"

#include "data/DeviceEnvironment.h"
#include "data/device.h"
#include "thing/Thing.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "util/Random.h"
#include "vesk/VeskTimeStamp.h"


namespace EnOcean {

namespace {

// Leading part of the topics built in publishText; the service's address is appended to it
// directly, with no separator added here.
constexpr HL::CStringLiteralView eventTopicPrefix = "pt:j1/mt:evt";

// Returns the first match in list order, or null if the thing has no service of that kind. With
// two services of one kind, the second is never reported on. The pointer refers into the thing, so
// the caller has to keep the thing alive while using it.
const VeskService* firstServiceOf(const Thing& thing, VeskServiceKind kind)
{
    for (const VeskService& service : thing.services())
        if (service.kind() == kind) return &service;
    return nullptr;
}

Json::Value eventMessage(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView valueType,
                         const Json::Value& value, const Json::Value& props)
{
    Json::Value message(Json::objectValue);
    message["corid"] = "";
    message["ctime"] = VeskTimeStamp::format();
    message["props"] = props;
    message["serv"] = service.name().toString();
    message["src"] = "tessarin";
    message["tags"] = Json::Value(Json::arrayValue);
    message["type"] = type.toString();
    message["uid"] = HL::uuid4();
    message["val"] = value;
    message["val_t"] = valueType.toString();
    message["ver"] = "1";
    return message;
}

} // namespace

// Reaches the service through owner, thing and kind. A reading that finds one of these absent is
// dropped silently, so the report methods can be called for devices without a matching service.
void Driver::publishEvent(VeskServiceKind kind, HL::TemporaryStringView type, HL::TemporaryStringView valueType,
                          const Json::Value& value, const Json::Value& props)
{
    if (!owner) return;
    // The lock keeps the thing, and with it the service pointer found below, alive until the event
    // is out.
    const std::shared_ptr<Thing> thing = owner->thing().lock();
    if (!thing) return;
    const VeskService* service = firstServiceOf(*thing, kind);
    if (!service) return;
    // Serialised once, so the device states and the bus get the same uid and time for this event.
    const std::string text = HL::toJsonText(eventMessage(*service, type, valueType, value, props));
    owner->states().onEvent(*service, type, text);
    publishText(*service, text);
}

void Driver::publishText(const VeskService& service, const std::string& text)
{
    HL::basic_buffer<1024> topic;
    // If the topic cannot be put together in the buffer, nothing is sent; the device states have
    // already seen the event by then.
    if (!topic.appendAll(eventTopicPrefix, service.address())) return;
    environment.publishText(topic.view(), text);
}

void Driver::publishBinaryReport(bool on)
{
    publishEvent(VeskServiceKind::out_bin_switch, "evt.binary.report", "bool", on, Json::Value(Json::objectValue));
}

void Driver::publishLevelReport(int level)
{
    publishEvent(VeskServiceKind::out_lvl_switch, "evt.lvl.report", "int", level, Json::Value(Json::objectValue));
}

void Driver::publishMeterReport(double watts)
{
    // Written as a negated comparison so that NaN is dropped along with negative readings; watts <
    // 0 would let NaN through.
    if (!(watts >= 0)) return;
    publishEvent(VeskServiceKind::meter_elec, "evt.meter.report", "float", watts, makeUnitProps("W"));
}

void Driver::publishSensorReport(VeskServiceKind kind, HL::TemporaryStringView unit, double value)
{
    publishEvent(kind, "evt.sensor.report", "float", value, makeUnitProps(unit));
}

void Driver::publishPresenceReport(bool present)
{
    publishEvent(VeskServiceKind::sensor_presence, "evt.presence.report", "bool", present,
                 Json::Value(Json::objectValue));
}

void Driver::publishOpenReport(bool open)
{
    publishEvent(VeskServiceKind::sensor_contact, "evt.open.report", "bool", open, Json::Value(Json::objectValue));
}

Json::Value Driver::makeUnitProps(HL::TemporaryStringView unit)
{
    Json::Value props(Json::objectValue);
    // "W" gives {"unit":"W"}; an empty unit gives an empty object rather than a blank "unit"
    // entry.
    if (!unit.empty()) props["unit"] = unit.toString();
    return props;
}

Json::Value Driver::makeAlarmValue(HL::TemporaryStringView event, bool active)
{
    Json::Value value(Json::objectValue);
    value["event"] = event.toString();
    value["status"] = active ? "activ" : "deactiv";
    return value;
}

std::optional<int> Driver::intValueOf(const Json::Value& value)
{
    // The JSON reader counts a real without fraction within the range as an int.
    if (value.isInt()) return value.asInt();
    // 21.0 yields 21, while 21.5 or the text "21" ends here with no value.
    return std::nullopt;
}

// Keyed by the canonical text of the address, which is what the services' topics end in,
// whatever case the stored property was written in.
void Driver::registerCommandHandler()
{
    if (!handlesCommands || deviceAddress.isNone()) return;
    // The hook calls back through a plain this pointer, so the registration must not outlive the
    // driver.
    commandRegistration =
        environment.addCommandHook(Address::toString(deviceAddress), {this, &Driver::onCommand});
}

} // namespace EnOcean
