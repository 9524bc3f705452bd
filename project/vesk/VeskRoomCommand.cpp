/*
 * Carries out one command addressed to a room. handle finds the service row by the topic's service
 * name, checks it against the payload, looks up the room, and then finds a command row that
 * accepts the service and calls its function. The service row supplies the unit and the sender, so
 * one report function can serve several services. Report functions pass the command on to the
 * sender, which needs it to choose between the reply topic and the room's topic; setSetpoint
 * changes the room and sends nothing itself.
 */
#include "vesk/VeskRoomCommand.h"

#include "data/datastorage.h"
#include "data/room.h"
#include "util/EnumSet.h"
#include "util/Json.h"
#include "util/Parse.h"
#include "util/log.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskRoomEvent.h"
#include "vesk/VeskTopic.h"

#include <cmath>

using HL::LogLevel;
using HL::TemporaryStringView;

namespace {

constexpr HL::CStringLiteralView roomCommandSource = "VESK room command";
// Both limits are themselves accepted: 5 and 50 pass, 4.9 is too low and 50.1 too high.
constexpr double lowestTarget = 5.0;
constexpr double highestTarget = 50.0;

enum class RoomService { temp, presence, contact, lumin, humid, fire, water, thermostat };
using RoomServiceSet = HL::EnumSet<RoomService>;

using Sender = void (*)(VeskHandler&, const Room&, const VeskCommand*);

struct ServiceRow {
    HL::CStringView name;
    RoomService service;
    HL::CStringView unit; // the one unit a report request may name; empty for none
    Sender send;
};

constexpr ServiceRow services[] = {
    {"sensor_temp", RoomService::temp, "C", VeskRoomEvent::sendTemperature},
    {"sensor_presence", RoomService::presence, "", VeskRoomEvent::sendPresence},
    {"sensor_contact", RoomService::contact, "", VeskRoomEvent::sendOpen},
    {"sensor_lumin", RoomService::lumin, "lux", VeskRoomEvent::sendIlluminance},
    {"sensor_humid", RoomService::humid, "%", VeskRoomEvent::sendHumidity},
    {"alarm_fire", RoomService::fire, "", VeskRoomEvent::sendFireAlarm},
    {"alarm_water", RoomService::water, "", VeskRoomEvent::sendWaterAlarm},
    {"thermostat", RoomService::thermostat, "", VeskRoomEvent::sendSetpoint},
};

// Returns false so that a check can log its reason and leave in one statement.
bool fail(TemporaryStringView text)
{
    HL::log(LogLevel::error, roomCommandSource, text);
    return false;
}

bool expectValType(const VeskCommand& command, TemporaryStringView valType)
{
    if (command.val_t == valType)
        return true;
    HL::log(LogLevel::error, roomCommandSource, "unexpected val_t, expected ", valType);
    return false;
}

// A member read as text: missing or not a text reads as the fallback.
TemporaryStringView memberTextOr(const Json::Value& object, const char* name, TemporaryStringView missing)
{
    // JsonCpp's find takes the key as a begin and end pointer and expects an object or null, so
    // setSetpoint tests val.isObject() before it reads members.
    const Json::Value* member = object.find(name, name + std::strlen(name));
    if (!member)
        return missing;
    return HL::jsonStringView(*member);
}

bool setSetpoint(VeskHandler&, Room& room, const VeskCommand& command, const ServiceRow&)
{
    if (!expectValType(command, "str_map"))
        return false;
    if (!command.val.isObject())
        return fail("val is not an object");
    // The fallback "" differs from "heat", so a missing type is refused. A missing unit, in
    // contrast, falls back to "C" and passes the next check.
    if (memberTextOr(command.val, "type", "") != "heat")
        return fail("setpoint type not supported");
    if (memberTextOr(command.val, "unit", "C") != "C")
        return fail("setpoint unit not supported");
    // parseDouble gets a C string and would see only the part before a zero byte, so a text such
    // as "21", zero byte, "x" could pass as 21. The search for that byte refuses it, and an empty
    // text is refused as well. A plain "21.5" is parsed, lies between the limits and becomes the
    // room's heating target.
    const std::string temp = memberTextOr(command.val, "temp", "").toString();
    const bool wholeText = !temp.empty() && temp.find('\0') == std::string::npos;
    const auto target = wholeText ? HL::parseDouble(temp.c_str()) : std::nullopt;
    if (!target)
        return fail("invalid temperature");
    if (*target < lowestTarget)
        return fail("temp too low");
    if (*target > highestTarget)
        return fail("temp too high");
    // NaN compares false with both limits and so gets past the two range checks; this test keeps
    // it from becoming the room's target.
    if (std::isnan(*target))
        return false;
    room.setHeatingDesired(*target);
    return true;
}

// Here val is the bare text "heat", not a map as in setSetpoint.
bool reportSetpoint(VeskHandler& handler, Room& room, const VeskCommand& command, const ServiceRow& service)
{
    if (!expectValType(command, "string"))
        return false;
    if (HL::jsonStringView(command.val) != "heat")
        return fail("setpoint type not supported");
    service.send(handler, room, &command);
    return true;
}

// An empty text asks for the value without naming a unit. A named unit must equal the row's, as
// nothing is converted: for sensor_temp "C" passes and "F" is refused. A result of true does not
// mean that an event went out, since the senders send nothing for a value the room does not have.
bool reportSensor(VeskHandler& handler, Room& room, const VeskCommand& command, const ServiceRow& service)
{
    if (!expectValType(command, "string"))
        return false;
    // Tested before the text is read because an empty text is a valid request below, and a val of
    // another type must not be taken for one.
    if (!command.val.isString())
        return fail("val is not a string");
    const TemporaryStringView unit = HL::jsonStringView(command.val);
    if (!unit.empty() && unit != service.unit)
        return fail("unit not supported");
    service.send(handler, room, &command);
    return true;
}

bool reportState(VeskHandler& handler, Room& room, const VeskCommand& command, const ServiceRow& service)
{
    if (!expectValType(command, "null"))
        return false;
    if (!command.val.isNull())
        return fail("val must be null");
    service.send(handler, room, &command);
    return true;
}

// Looks at neither val_t nor val; the command type and the service are enough to pick the sender.
bool reportAlarm(VeskHandler& handler, Room& room, const VeskCommand& command, const ServiceRow& service)
{
    service.send(handler, room, &command);
    return true;
}

// The functions share one signature so that the table can hold them, which is why some leave the
// handler or the service row unused.
struct CommandRow {
    HL::CStringView type;
    RoomServiceSet accepted;
    bool (*carryOut)(VeskHandler&, Room&, const VeskCommand&, const ServiceRow&);
};

const CommandRow commands[] = {
    {"cmd.setpoint.set", {RoomService::thermostat}, setSetpoint},
    {"cmd.setpoint.get_report", {RoomService::thermostat}, reportSetpoint},
    {"cmd.sensor.get_report", {RoomService::temp, RoomService::lumin, RoomService::humid}, reportSensor},
    {"cmd.presence.get_report", {RoomService::presence}, reportState},
    {"cmd.open.get_report", {RoomService::contact}, reportState},
    {"cmd.alarm.get_report", {RoomService::fire, RoomService::water}, reportAlarm},
};

const ServiceRow* findService(TemporaryStringView name)
{
    for (const ServiceRow& row : services) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

// The first row with the type settles the search, so a type needs a single row listing all its
// services. A known type on the wrong service, such as cmd.open.get_report on sensor_temp, gives
// null just like an unknown type.
const CommandRow* findCommand(TemporaryStringView type, RoomService service)
{
    for (const CommandRow& row : commands) {
        if (row.type == type)
            return row.accepted.contains(service) ? &row : nullptr;
    }
    return nullptr;
}

} // namespace

void VeskRoomCommand::handle(VeskHandler& handler, const VeskTopic& topic, const VeskCommand& command)
{
    const ServiceRow* service = findService(topic.serviceName);
    if (!service) {
        fail("service not supported by rooms");
        return;
    }
    // The topic chose the service row, so the payload must name the same service: sensor_humid in
    // a payload sent to a sensor_temp topic is dropped.
    if (topic.serviceName != command.serv) {
        fail("topic and payload serv mismatch");
        return;
    }
    // The address must be the id written plainly: "007", "+7" and "-0" name no room.
    const auto id = HL::parseid(topic.resourceAddress);
    // An address that does not parse skips the lookup and is refused in the same way as an id
    // without a room.
    const auto room = id ? handler.dataStorage().getRoom(*id) : nullptr;
    if (!room) {
        fail("room not found");
        return;
    }
    const CommandRow* kind = findCommand(command.type, service->service);
    if (!kind) {
        fail("command not supported");
        return;
    }
    kind->carryOut(handler, *room, command, *service);
}
