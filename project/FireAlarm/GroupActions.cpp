#include "FireAlarm/GroupActions.h"

#include "FireAlarm/RestorePlan.h"
#include "data/device.h"
#include "triggers/properties/ServiceDeviceGroupRestorable.h"

namespace FireAlarm {

namespace {

// A dimmer without a level range of its own is dimmed to this level.
constexpr int fallbackDimLevel = 99;
constexpr ColorState alarmColor{255, 255, 255, 255, 255};
constexpr const char* alarmThermostatMode = "off";
// Its lock state is not touched during an alarm.
constexpr const char* untouchedLockModel = "idlock";

void lightOn(RestorePlan& plan, Device& device, bool restore)
{
    if (device.hasCapability(Capability::dimmer)) {
        const std::optional<LevelRange> range = device.dimmerRange();
        const int level = range ? range->max : fallbackDimLevel;
        device.dim(level);
        if (restore) plan.recordDimLevel(device, level);
    } else {
        device.setPower(true);
        if (restore) plan.recordLightPower(device, true);
    }
    if (device.hasCapability(Capability::color)) {
        device.setColor(alarmColor);
        if (restore) plan.recordColor(device, alarmColor);
    }
}

// The group walks take their action as a function of the plan.
void lightsVisit(RestorePlan* plan, Device& device, const std::string& value, bool restore)
{
    lightGroupAction(*plan, device, value, restore);
}

void appliancesVisit(RestorePlan* plan, Device& device, const std::string& value, bool restore)
{
    applianceGroupAction(*plan, device, value, restore);
}

void heatersVisit(RestorePlan* plan, Device& device, const std::string& value, bool restore)
{
    heaterGroupAction(*plan, device, value, restore);
}

void locksVisit(RestorePlan*, Device& device, const std::string& value)
{
    lockGroupAction(device, value);
}

} // namespace

void lightGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore)
{
    if (value.empty()) return;
    if (value == "off") {
        device.setPower(false);
        if (restore) plan.recordLightPower(device, false);
        return;
    }
    lightOn(plan, device, restore);
}

void applianceGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore)
{
    if (value.empty()) return;
    const bool on = value != "off";
    device.setPower(on);
    if (restore) plan.recordAppliancePower(device, on);
}

void heaterGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore)
{
    if (value.empty()) return;
    if (device.functionality().value() == Functionality::heating && device.hasCapability(Capability::powerSwitch)) {
        device.setPower(false);
        if (restore) plan.recordHeaterPower(device, false);
    }
    if (device.hasCapability(Capability::thermostatMode)) {
        device.setThermostatMode(alarmThermostatMode);
        if (restore) plan.recordThermostatMode(device, alarmThermostatMode);
    }
}

void lockGroupAction(Device& device, const std::string& value)
{
    if (value.empty()) return;
    if (device.model() != untouchedLockModel) device.setLockState(LockState::unlocked);
    if (device.hasCapability(Capability::autoLock)) device.setAutoLock(AutoLockState::off);
}

void applyDeviceGroups(RestorePlan& plan, const ServiceDeviceGroupRestorable& lights,
                       const ServiceDeviceGroupRestorable& appliances, const ServiceDeviceGroupRestorable& heaters,
                       const ServiceDeviceGroup& locks)
{
    lights.forEachDevice({&plan, &lightsVisit});
    appliances.forEachDevice({&plan, &appliancesVisit});
    heaters.forEachDevice({&plan, &heatersVisit});
    locks.forEachDevice({&plan, &locksVisit});
}

} // namespace FireAlarm
