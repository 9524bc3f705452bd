/*
 * Turns fire alarm states into events for the alarm service. A report passes through three steps:
 * a value function fills the val object, makeReport wraps it in the message envelope, and publish
 * serializes it and hands it to the handler. The report functions run all three, the last two
 * through sendReport, while other callers can alter the message between makeReport and publish.
 * Nothing is kept between calls.
 */
#include "vesk/VeskExternalAlarm.h"

#include "data/rooms/area.h"
#include "data/device.h"
#include "data/room.h"
#include "util/Json.h"
#include "vesk/VeskEvent.h"
#include "vesk/VeskHandler.h"

using HL::TemporaryStringView;

namespace {

constexpr HL::CStringLiteralView alarmServiceTopic = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";
constexpr HL::CStringLiteralView externalReport = "evt.alarm.ext_report";

// The area's transmission number; a single-dwelling area has the hub's.
std::string areaTransNr(const Area& area) { return area.transNr(); }

void sendReport(VeskHandler& handler, const Json::Value& val, bool duplicate, TemporaryStringView type)
{
    Json::Value report;
    VeskExternalAlarm::makeReport(report, val, duplicate, type);
    VeskExternalAlarm::publish(handler, report);
}

} // namespace

// Whatever out held is replaced. No props are passed on, so the envelope gets an empty object
// there, to which a caller can add members before publishing.
void VeskExternalAlarm::makeReport(Json::Value& out, const Json::Value& val, bool duplicate, TemporaryStringView type)
{
    // The value is declared as a string map, and the value functions fit that by writing ids as
    // text: 42 goes out as "42".
    out = VeskEvent::make("alarm_service", type, "str_map", val);
    if (duplicate)
        out["tags"].append("duplicate");
}

void VeskExternalAlarm::publish(VeskHandler& handler, const Json::Value& message)
{
    handler.publishText(alarmServiceTopic, HL::toJsonText(message));
}

// Every member is written even when the sensor's field is empty, so a detector without a room
// yields an empty location_id instead of none.
void VeskExternalAlarm::fireValue(Json::Value& out, const SensorDevice& sensor)
{
    out = Json::Value(Json::objectValue);
    out["event"] = "fire";
    out["status"] = "activ";
    out["device_id"] = sensor.deviceId;
    out["device_desc"] = sensor.deviceDesc;
    out["location_id"] = sensor.locationId;
    out["location_desc"] = sensor.locationDesc;
    out["trans_nr"] = sensor.transNr;
}

void VeskExternalAlarm::statusValue(Json::Value& out, TemporaryStringView status, TemporaryStringView transNr,
                                    std::int64_t deviceId)
{
    out = Json::Value(Json::objectValue);
    out["event"] = "fire";
    out["status"] = status.toString();
    out["trans_nr"] = transNr.toString();
    out["device_id"] = std::to_string(deviceId);
}

void VeskExternalAlarm::deactivatedValue(Json::Value& out, TemporaryStringView transNr, std::int64_t deviceId)
{
    statusValue(out, "deactiv", transNr, deviceId);
}

void VeskExternalAlarm::escalationValue(Json::Value& out, TemporaryStringView status,
                                        std::optional<std::int64_t> deviceId)
{
    out = Json::Value(Json::objectValue);
    out["event"] = "fire_escalated";
    out["status"] = status.toString();
    // The member stays present without a device: 42 gives "42", no value gives the empty text.
    out["device_id"] = deviceId ? std::to_string(*deviceId) : std::string();
}

void VeskExternalAlarm::remoteEscalationValue(Json::Value& out, TemporaryStringView status,
                                              TemporaryStringView originSiteId)
{
    out = Json::Value(Json::objectValue);
    out["event"] = "fire_escalated";
    out["status"] = status.toString();
    out["origin_site_id"] = originSiteId.toString();
}

// Starts from empty fields, so nothing of an earlier device stays behind in a reused out.
void VeskExternalAlarm::describeDevice(SensorDevice& out, const Device& device)
{
    out = SensorDevice{};
    out.deviceId = std::to_string(device.id());
    out.deviceDesc = device.name().toString();
    // The room may be gone by now; locking keeps it alive while its id, alias and area are read.
    if (const auto room = device.room().lock()) {
        out.locationId = std::to_string(room->id());
        out.locationDesc = room->alias().toString();
        if (const auto area = room->area())
            out.transNr = areaTransNr(*area);
    }
    // Covers three cases: no room, a room without an area, and an area whose number is empty. With
    // area number "12" and device number "7" the result is "12"; with an empty area number it is
    // "7".
    if (out.transNr.empty())
        out.transNr = device.transNr();
}

void VeskExternalAlarm::reportFire(VeskHandler& handler, const Device& device, bool duplicate)
{
    SensorDevice sensor;
    describeDevice(sensor, device);
    Json::Value val;
    fireValue(val, sensor);
    sendReport(handler, val, duplicate, externalReport);
}

void VeskExternalAlarm::reportDeviceDeactivated(VeskHandler& handler, const Device& device, bool duplicate)
{
    Json::Value val;
    deactivatedValue(val, device.transNr(), device.id());
    sendReport(handler, val, duplicate, externalReport);
}

void VeskExternalAlarm::reportDeactivated(VeskHandler& handler, TemporaryStringView transNr, std::int64_t deviceId)
{
    Json::Value val;
    deactivatedValue(val, transNr, deviceId);
    sendReport(handler, val, false, externalReport);
}

void VeskExternalAlarm::reportCanceledByUser(VeskHandler& handler, TemporaryStringView transNr,
                                             std::int64_t deviceId)
{
    Json::Value val;
    statusValue(val, "canceled_by_user", transNr, deviceId);
    sendReport(handler, val, false, externalReport);
}

void VeskExternalAlarm::reportRemoteDeactivated(VeskHandler& handler, TemporaryStringView originSiteId)
{
    Json::Value val;
    remoteEscalationValue(val, "deactiv", originSiteId);
    // Sent under its own type instead of externalReport, with "fire_escalated" as the event and
    // the origin site in place of a device id.
    sendReport(handler, val, false, "evt.alarm.remote_activation");
}
