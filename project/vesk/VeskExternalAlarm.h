#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

class Device;
class VeskHandler;

// Tells the alarm service on the bus what the fire alarm sees: every report is one event on
// "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1".
namespace VeskExternalAlarm {

// The description of one detector in a fire report.
struct SensorDevice {
    std::string deviceId;
    std::string deviceDesc;
    std::string locationId;
    std::string locationDesc;
    std::string transNr;
};

void reportFire(VeskHandler& handler, const Device& device, bool duplicate);
void reportDeviceDeactivated(VeskHandler& handler, const Device& device, bool duplicate);
void reportDeactivated(VeskHandler& handler, HL::TemporaryStringView transNr, std::int64_t deviceId);
void reportCanceledByUser(VeskHandler& handler, HL::TemporaryStringView transNr, std::int64_t deviceId);
void reportRemoteDeactivated(VeskHandler& handler, HL::TemporaryStringView originSiteId);

// The building blocks, for reports whose parts the fire alarm chooses itself.
void makeReport(Json::Value& out, const Json::Value& val, bool duplicate, HL::TemporaryStringView type);
void publish(VeskHandler& handler, const Json::Value& message);
void fireValue(Json::Value& out, const SensorDevice& sensor);
void statusValue(Json::Value& out, HL::TemporaryStringView status, HL::TemporaryStringView transNr,
                 std::int64_t deviceId);
void deactivatedValue(Json::Value& out, HL::TemporaryStringView transNr, std::int64_t deviceId);
void escalationValue(Json::Value& out, HL::TemporaryStringView status, std::optional<std::int64_t> deviceId);
void remoteEscalationValue(Json::Value& out, HL::TemporaryStringView status, HL::TemporaryStringView originSiteId);
void describeDevice(SensorDevice& out, const Device& device);

} // namespace VeskExternalAlarm
