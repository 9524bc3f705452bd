#pragma once

#include <cstdint>
#include <optional>

#include "util/StringView.h"

// The device properties; the name of each is its key in the device JSON "param" and in
// change notifications. The values are the rows of the name table, sorted by name.
enum class Property : uint16_t {
    uv = 0,
    alarms = 1,
    autoLock = 2,
    batteryLevel = 3,
    batteryPercentage = 4,
    color = 5,
    dimValue = 6,
    energy = 7,
    humidity = 8,
    illuminance = 9,
    lockState = 10,
    meterWattage = 11,
    moveState = 12,
    openState = 13,
    position = 14,
    power = 15,
    presence = 16,
    shutterState = 17,
    siren = 18,
    smoke = 19,
    targetTemperature = 20,
    temperature = 21,
    thermostatMode = 22,
    timestamp = 23,
    waterHeaterMode = 24,
    waterLeakage = 25,
    wattage = 26,
    zwaveConfigParameters = 27,
};

inline constexpr uint16_t propertyCount = 28;

// The name of a property; the empty text for a value at or past propertyCount.
HL::CStringView propertyName(Property property);

// The property of a name, found by halving over the sorted table.
std::optional<Property> findProperty(HL::TemporaryStringView name);
