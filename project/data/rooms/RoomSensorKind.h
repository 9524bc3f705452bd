#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "property/Capability.h"
#include "property/Property.h"
#include "util/KeyedRows.h"

// What the device model tells a room changed: a reading of one kind, the heating role of a
// switch, or a thermostat's setpoint.
enum class RoomSensorKind : uint8_t {
    temperature = 0,
    heating = 1,
    presence = 2,
    openState = 3,
    illuminance = 4,
    smoke = 5,
    waterLeakage = 6,
    humidity = 7,
    setpoint = 8,
};
inline constexpr std::size_t roomSensorKindCount = 9;

// Where a kind comes from: a device entering or leaving its room tells it of the kinds of
// its capabilities, a device's change batch of the kinds of its changed properties. Both
// read this one table, so they agree on what a room hears of a device.
struct RoomSensorSource {
    RoomSensorKind kind;
    Capability capability;
    std::optional<Property> property;
};

// Row i for kind i. A switch's heating role changes with its functionality, not with a
// reading: it has no property, and the device tells it only for a heating switch.
inline constexpr RoomSensorSource roomSensorSources[] = {
    {RoomSensorKind::temperature, Capability::temperature, Property::temperature},
    {RoomSensorKind::heating, Capability::powerSwitch, std::nullopt},
    {RoomSensorKind::presence, Capability::presence, Property::presence},
    {RoomSensorKind::openState, Capability::openState, Property::openState},
    {RoomSensorKind::illuminance, Capability::illuminance, Property::illuminance},
    {RoomSensorKind::smoke, Capability::smoke, Property::smoke},
    {RoomSensorKind::waterLeakage, Capability::waterLeakage, Property::waterLeakage},
    {RoomSensorKind::humidity, Capability::humidity, Property::humidity},
    {RoomSensorKind::setpoint, Capability::targetTemperature, Property::targetTemperature},
};
static_assert(HL::rowsFollowKeys(roomSensorSources, [](const RoomSensorSource& row) { return row.kind; },
                                 roomSensorKindCount));
static_assert(
    [] {
        for (const RoomSensorSource& row : roomSensorSources) {
            for (const RoomSensorSource& other : roomSensorSources) {
                if (&row == &other) continue;
                if (row.capability == other.capability) return false;
                if (row.property && row.property == other.property) return false;
            }
        }
        return true;
    }(),
    "a capability or a property tells a room of one kind at most");

// The kind a capability stands for in a room; none for one that rooms do not aggregate.
constexpr std::optional<RoomSensorKind> roomSensorOf(Capability capability)
{
    for (const RoomSensorSource& row : roomSensorSources) {
        if (row.capability == capability) return row.kind;
    }
    return std::nullopt;
}

// The kind a changed property tells a room of; none for one that rooms do not aggregate.
constexpr std::optional<RoomSensorKind> roomSensorOf(Property property)
{
    for (const RoomSensorSource& row : roomSensorSources) {
        if (row.property == property) return row.kind;
    }
    return std::nullopt;
}
