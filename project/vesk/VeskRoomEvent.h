#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>
#include <string>

class Room;
class RoomPropertySet;
class VeskHandler;
struct VeskCommand;

// Rooms as location resources on the bus, "pt:j1/mt:evt/rt:loc/rn:room/ad:<id>", with one
// service per aggregated room value. Each sender publishes the current value of its service,
// as a change event (no command) or as the answer to a report request; a room without that
// value sends nothing.
namespace VeskRoomEvent {

void sendTemperature(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendPresence(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendOpen(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendIlluminance(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendHumidity(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendFireAlarm(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendWaterAlarm(VeskHandler& handler, const Room& room, const VeskCommand* command);
void sendSetpoint(VeskHandler& handler, const Room& room, const VeskCommand* command);

// The events of the changed room values, in the order the room marked them changed.
void sendChanged(VeskHandler& handler, const Room& room, const RoomPropertySet& changed);

// Publishes one room event: on the command's reply topic when it has one, otherwise on the
// room's service topic.
void send(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId, HL::TemporaryStringView serv,
          HL::TemporaryStringView type, HL::TemporaryStringView valType, const Json::Value& val,
          const Json::Value& props);
void sendFloatSensor(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId, double value,
                     HL::TemporaryStringView serv, HL::TemporaryStringView unit);
// The "val" and "props" texts of a float sensor's event, as their trees are written.
struct FloatSensorTexts {
    std::string val;
    std::string props;
};
FloatSensorTexts floatSensorTexts(double value, HL::TemporaryStringView unit);
void sendAlarm(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId, HL::TemporaryStringView serv,
               HL::TemporaryStringView event, bool active);

} // namespace VeskRoomEvent
