#pragma once

#include <cstdint>
#include <memory>

#include "driver/ColorState.h"
#include "util/StringView.h"

class DataStorage;
class Device;

namespace FireAlarm {

// The states devices had before the fire alarm switched them, given back when it ends.
// Each record reads the device's current value through its driver and keeps it, per device
// and kind of value, unless it cannot be read or already equals the target just commanded.
// In memory only. Main thread only.
class RestorePlan {
public:
    RestorePlan();
    ~RestorePlan();
    RestorePlan(const RestorePlan&) = delete;
    RestorePlan& operator=(const RestorePlan&) = delete;

    void recordLightPower(const Device& device, bool target);
    // Also records the light's power against on, or off for level 0.
    void recordDimLevel(const Device& device, int target);
    // A colour of all zeroes counts as unknown and is not recorded.
    void recordColor(const Device& device, ColorState target);
    void recordAppliancePower(const Device& device, bool target);
    void recordHeaterPower(const Device& device, bool target);
    // An empty mode is not recorded.
    void recordThermostatMode(const Device& device, HL::TemporaryStringView target);

    // Sends every recorded state back to the devices that still exist (thermostat modes,
    // heater power, appliance power, colours, dim levels, light power) and empties the plan.
    // A heater gets the power its room's temperature and heating target call for when both
    // are known.
    void restore(DataStorage& dataStorage);
    // Forgets everything recorded for the device.
    void remove(int64_t deviceId);
    // Forgets everything without giving it back.
    void clear();
    bool empty() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace FireAlarm
