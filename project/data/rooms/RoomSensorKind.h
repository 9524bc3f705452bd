#pragma once

#include <cstdint>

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
