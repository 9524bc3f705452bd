/*
 * Sends a room's values as events, either in answer to a command or because a value changed. The
 * sender for a value reads it from the room, sends nothing when there is none, and otherwise
 * passes it on to send or sendFloatSensor. Those two pick the road: a command with a reply topic
 * is answered there through VeskCommand::reply, and anything else is published on the room's
 * service topic. sendChanged runs the same senders with a null command, so functions that take a
 * command pointer must cope with null.
 */
#include "vesk/VeskRoomEvent.h"

#include "data/room.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "util/KeyedRows.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskEvent.h"
#include "vesk/VeskHandler.h"

#include <optional>
#include <string>
#include <string_view>

using HL::TemporaryStringView;

namespace {

// An empty state differs from false: empty means there is nothing to report, while false is sent
// as a value.
void sendBool(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId, TemporaryStringView serv,
              TemporaryStringView type, std::optional<bool> state)
{
    if (!state)
        return;
    VeskRoomEvent::send(handler, command, roomId, serv, type, "bool", Json::Value(*state),
                        Json::Value(Json::objectValue));
}

// Keeps an unknown state from being reported as a cleared alarm: empty sends nothing, false sends
// "deactiv".
void sendAlarmState(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId, TemporaryStringView serv,
                    TemporaryStringView event, std::optional<bool> state)
{
    if (!state)
        return;
    VeskRoomEvent::sendAlarm(handler, command, roomId, serv, event, *state);
}

using Sender = void (*)(VeskHandler&, const Room&, const VeskCommand*);

struct ChangeSender {
    RoomProperty property;
    Sender send;
};

// Row i for the property of id i + 1 (the ids start at 1).
constexpr ChangeSender changeSenders[] = {
    {RoomProperty::temperature, VeskRoomEvent::sendTemperature},
    {RoomProperty::presence, VeskRoomEvent::sendPresence},
    {RoomProperty::openState, VeskRoomEvent::sendOpen},
    {RoomProperty::illuminance, VeskRoomEvent::sendIlluminance},
    {RoomProperty::humidity, VeskRoomEvent::sendHumidity},
    {RoomProperty::smoke, VeskRoomEvent::sendFireAlarm},
    {RoomProperty::waterLeakage, VeskRoomEvent::sendWaterAlarm},
    {RoomProperty::heatingDesired, VeskRoomEvent::sendSetpoint},
};
// sendChanged picks a row by position without comparing its property, so a row out of order would
// send the wrong value. This ties the table's order to the enum at compile time.
static_assert(HL::rowsFollowKeys(
    changeSenders, [](const ChangeSender& row) { return static_cast<std::size_t>(row.property) - 1; },
    static_cast<std::size_t>(RoomProperty::count) - 1));

// A null command, as passed by sendChanged, counts as having no reply topic.
bool answersOnReplyTopic(const VeskCommand* command)
{
    return command && command->hasReplyTopic();
}

// The event on the room's service topic. The events of every room change are written as text,
// without the message's tree.
void publishOnRoomTopic(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId,
                        TemporaryStringView serv, TemporaryStringView type, TemporaryStringView valType,
                        std::string_view valText, std::string_view propsText)
{
    // For room 7 and sensor_temp the topic reads
    // pt:j1/mt:evt/rt:loc/rn:room/ad:7/sv:sensor_temp/ad:1. The command may be null here, or be
    // one that came without a reply topic.
    HL::basic_buffer<1024> topic;
    topic.appendAll("pt:j1/mt:evt/rt:loc/rn:room/ad:", static_cast<long long>(roomId), "/sv:", serv, "/ad:1");
    handler.publishText(topic.view(), VeskEvent::text(serv, type, valType, valText, propsText,
                                                      VeskCommand::replyCorid(command)));
}

} // namespace

// Takes val and props as JSON trees. A reply uses them as they are; for the room topic they are
// turned into text first. valType must describe val, as nothing here compares the two.
void VeskRoomEvent::send(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId,
                         TemporaryStringView serv, TemporaryStringView type, TemporaryStringView valType,
                         const Json::Value& val, const Json::Value& props)
{
    if (answersOnReplyTopic(command)) {
        VeskCommand::reply(handler, *command,
                           VeskEvent::make(serv, type, valType, val, props, VeskCommand::replyCorid(command)));
        return;
    }
    publishOnRoomTopic(handler, command, roomId, serv, type, valType, HL::toJsonText(val), HL::toJsonText(props));
}

// A changed room value goes out with every change of a sensor of the room: its texts are
// written straight from the number and the unit, as their trees write them.
void VeskRoomEvent::sendFloatSensor(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId,
                                    double value, TemporaryStringView serv, TemporaryStringView unit)
{
    // The reply road needs trees and the other one needs texts, so the props are built in two
    // places. A change to the event's content has to be made both here and in floatSensorTexts, or
    // replies and room events will differ.
    if (answersOnReplyTopic(command)) {
        Json::Value props(Json::objectValue);
        if (!unit.empty())
            props["unit"] = unit.toString();
        send(handler, command, roomId, serv, "evt.sensor.report", "float", Json::Value(value), props);
        return;
    }
    const FloatSensorTexts texts = floatSensorTexts(value, unit);
    publishOnRoomTopic(handler, command, roomId, serv, "evt.sensor.report", "float", texts.val, texts.props);
}

// Unit "C" gives the props {"unit":"C"}, and an empty unit gives {}. The value is written without
// its unit.
VeskRoomEvent::FloatSensorTexts VeskRoomEvent::floatSensorTexts(double value, TemporaryStringView unit)
{
    FloatSensorTexts texts;
    HL::appendJsonNumber(value, texts.val);
    // The fixed characters take 11 places, so {"unit":"C"} needs 12 of the 17 reserved. The spare
    // places leave room for a few escapes; a longer text merely makes the string grow.
    texts.props.reserve(16 + unit.size());
    texts.props += '{';
    if (!unit.empty()) {
        texts.props += R"("unit":)";
        HL::appendJsonString(unit, texts.props);
    }
    texts.props += '}';
    return texts;
}

// The state goes into the map as a word, not a bool: an active smoke alarm has the val
// {"event":"smoke","status":"activ"}. A cleared alarm is sent too, with "deactiv", so that
// listeners learn of its end.
void VeskRoomEvent::sendAlarm(VeskHandler& handler, const VeskCommand* command, std::int64_t roomId,
                              TemporaryStringView serv, TemporaryStringView event, bool active)
{
    Json::Value val(Json::objectValue);
    val["event"] = event.toString();
    val["status"] = active ? "activ" : "deactiv";
    send(handler, command, roomId, serv, "evt.alarm.report", "str_map", val, Json::Value(Json::objectValue));
}

void VeskRoomEvent::sendTemperature(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    // Tests whether the room has a temperature, not what it is: a reading of 0 is still sent.
    if (const auto temperature = room.temperature())
        sendFloatSensor(handler, command, room.id(), *temperature, "sensor_temp", "C");
}

void VeskRoomEvent::sendPresence(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    sendBool(handler, command, room.id(), "sensor_presence", "evt.presence.report", room.presence());
}

void VeskRoomEvent::sendOpen(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    sendBool(handler, command, room.id(), "sensor_contact", "evt.open.report", room.openState());
}

void VeskRoomEvent::sendIlluminance(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    if (const auto illuminance = room.illuminance())
        sendFloatSensor(handler, command, room.id(), *illuminance, "sensor_lumin", "lux");
}

void VeskRoomEvent::sendHumidity(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    if (const auto humidity = room.humidity())
        sendFloatSensor(handler, command, room.id(), *humidity, "sensor_humid", "%");
}

void VeskRoomEvent::sendFireAlarm(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    // The event name inside val differs from the service name: alarm_fire reports "smoke", and
    // alarm_water reports "leak".
    sendAlarmState(handler, command, room.id(), "alarm_fire", "smoke", room.smoke());
}

void VeskRoomEvent::sendWaterAlarm(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    sendAlarmState(handler, command, room.id(), "alarm_water", "leak", room.waterLeakage());
}

// Writes the target in the form that setSetpoint in the room commands reads: a map with type
// "heat", unit "C" and the temperature as text.
void VeskRoomEvent::sendSetpoint(VeskHandler& handler, const Room& room, const VeskCommand* command)
{
    const auto target = room.desiredTemperature();
    if (!target)
        return;
    // The number is formatted into a buffer because temp goes into the map as a text, not as a
    // JSON number.
    HL::basic_buffer<64> temp;
    temp.append(*target);
    Json::Value val(Json::objectValue);
    val["type"] = "heat";
    val["unit"] = "C";
    val["temp"] = temp.view().toString();
    send(handler, command, room.id(), "thermostat", "evt.setpoint.report", "str_map", val,
         Json::Value(Json::objectValue));
}

// Sends one event for each changed property that has a value and a row in the table. The null
// command sends them to the room's topics. The values are read from the room at this point, so the
// room must already hold the new ones.
void VeskRoomEvent::sendChanged(VeskHandler& handler, const Room& room, const RoomPropertySet& changed)
{
    for (const RoomProperty property : changed) {
        // The ids start at 1, so presence with id 2 uses row 1. An id of 0 would wrap round to the
        // largest std::size_t, and the range check below skips it along with ids past the table's
        // end.
        const auto row = static_cast<std::size_t>(property) - 1;
        if (row < std::size(changeSenders)) changeSenders[row].send(handler, room, nullptr);
    }
}
