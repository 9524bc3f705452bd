#pragma once

#include <cstdint>

// What a driver can do; each number goes with one capability interface of the driver
// and one group of members in the device JSON. A capability set holds each as a bit of its
// mask, which has bits for the numbers below its width only (CapabilitySet.h stops the
// build on a number past it).
enum class Capability : uint8_t {
    clear = 1,
    poll = 2,
    alarms = 3,
    powerSwitch = 4,
    dimmer = 5,
    temperature = 6,
    temperatureReceiver = 7,
    presence = 8,
    illuminance = 9,
    openState = 10,
    smoke = 11,
    fireAlarm = 12,
    simpleBlind = 13,
    blind = 14,
    wattage = 15,
    energy = 16,
    waterLeakage = 17,
    targetTemperature = 18,
    lockState = 19,
    autoLock = 20,
    batteryLevel = 21,
    batteryPercentage = 22,
    humidity = 23,
    color = 24,
    thermostatMode = 25,
    waterHeaterMode = 26,
    uv = 27,
    meterWattage = 28,
    siren = 29,
    reserved30 = 30,
    zwaveConfiguration = 31,
    count, // not a capability: one past the last; a new capability goes before it
};
