// The device's readings as events of its EnOcean thing, and the bus commands of its services.
#include "enocean/Driver.h"

#include "data/device/DeviceEnvironment.h"
#include "data/device.h"
#include "thing/Thing.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "util/Random.h"
#include "vesktime/VeskTimeStamp.h"

#include <utility>


namespace EnOcean {

namespace {

constexpr HL::CStringLiteralView eventTopicPrefix = "pt:j1/mt:evt";

const VeskService* firstServiceOf(const Thing& thing, VeskServiceKind kind)
{
    for (const VeskService& service : thing.services())
        if (service.kind() == kind) return &service;
    return nullptr;
}

} // namespace

void Driver::publishEvent(VeskServiceKind kind, const TypedReport& report)
{
    if (!owner) return;
    const std::shared_ptr<Thing> thing = owner->thing().lock();
    if (!thing) return;
    const VeskService* service = firstServiceOf(*thing, kind);
    if (!service) return;
    owner->states().onReport(*service, report);
    const std::string_view type(report.type);
    // Only a text that parses back is known by its echo: the bus reader logs the refusal of any other.
    publishText(*service, report.eventText(service->name(), VeskTimeStamp::format(), HL::uuid4()),
                report.readsBack() ? type : std::string_view());
}

// With a type, the event's echo from the bus is known by its text.
void Driver::publishText(const VeskService& service, std::string text, std::string_view type)
{
    HL::basic_buffer<1024> topic;
    if (!topic.appendAll(eventTopicPrefix, service.address())) return;
    if (type.empty())
        environment.publishText(topic.view(), std::move(text));
    else
        environment.publishEvent(topic.view(), std::move(text), type);
}

void Driver::publishBinaryReport(bool on)
{
    publishEvent(VeskServiceKind::out_bin_switch, {"evt.binary.report", "bool", on, {}});
}

void Driver::publishLevelReport(int level)
{
    publishEvent(VeskServiceKind::out_lvl_switch, {"evt.lvl.report", "int", level, {}});
}

void Driver::publishMeterReport(double watts)
{
    if (!(watts >= 0)) return;
    publishEvent(VeskServiceKind::meter_elec, {"evt.meter.report", "float", watts, "W"});
}

void Driver::publishSensorReport(VeskServiceKind kind, HL::TemporaryStringView unit, double value)
{
    publishEvent(kind, {"evt.sensor.report", "float", value, unit});
}

void Driver::publishPresenceReport(bool present)
{
    publishEvent(VeskServiceKind::sensor_presence, {"evt.presence.report", "bool", present, {}});
}

void Driver::publishOpenReport(bool open)
{
    publishEvent(VeskServiceKind::sensor_contact, {"evt.open.report", "bool", open, {}});
}

std::optional<int> Driver::intValueOf(const Json::Value& value)
{
    // The JSON reader counts a real without fraction within the range as an int.
    if (value.isInt()) return value.asInt();
    return std::nullopt;
}

// Keyed by the canonical text of the address, which is what the services' topics end in,
// whatever case the stored property was written in.
void Driver::registerCommandHandler()
{
    if (!handlesCommands || deviceAddress.isNone()) return;
    commandRegistration =
        environment.addCommandHook(Address::toString(deviceAddress), {this, &Driver::onCommand});
}

} // namespace EnOcean
