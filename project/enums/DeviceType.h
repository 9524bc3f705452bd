#pragma once

#include <cstdint>

#include <json/value.h>

#include "util/StringView.h"

// The device type the app shows; the value is the row of the name table.
enum class DeviceType : uint8_t {
    none = 0,
    appliance,
    battery,
    blinds,
    boiler,
    chargepoint,
    doorLock,
    energyStorage,
    fan,
    fireDetector,
    garageDoor,
    gasDetector,
    gate,
    heatDetector,
    heater,
    heatPump,
    input,
    inverter,
    leakDetector,
    light,
    mediaPlayer,
    meter,
    powerRegulator,
    sensor,
    siren,
    thermostat,
    waterValve,
    count,         // not a type: the number of named values
    invalid = 255, // only ever the result of a failed parse
};

enum class DeviceSubtype : uint8_t {
    none = 0,
    mainElec,
    carCharger,
    presence,
    door,
    doorLock,
    garage,
    lock,
    window,
    windowLock,
    scene,
    other,
    count, // not a subtype: the number of named values
    invalid = 255,
};

DeviceType parseDeviceType(HL::TemporaryStringView name);
DeviceSubtype parseDeviceSubtype(HL::TemporaryStringView name);

// JSON null reads as "none"; anything that is not a known name reads as Invalid.
DeviceType deviceTypeFromJson(const Json::Value& value);
DeviceSubtype deviceSubtypeFromJson(const Json::Value& value);

// The name, or the empty text for a value without one.
HL::CStringView toString(DeviceType type);
HL::CStringView toString(DeviceSubtype subtype);

// "none" and values without a name are written as null.
Json::Value toJson(DeviceType type);
Json::Value toJson(DeviceSubtype subtype);
