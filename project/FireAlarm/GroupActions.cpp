/*
 * Switches the devices of the fire alarm's groups and notes what may have to be restored.
 * applyDeviceGroups walks the groups in alarmOrder and has each row's action called for the
 * group's devices with the device's value and restore flag. An action leaves a device with an
 * empty value alone; otherwise it sends its commands and, where the flag is set, records in the
 * RestorePlan the state it commanded.
 */
#include "FireAlarm/GroupActions.h"

#include "FireAlarm/DeviceGroups.h"
#include "FireAlarm/RestorePlan.h"
#include "data/device.h"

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
    // A dimmer gets a level instead of a power command: with a range whose max is 80 it is dimmed
    // to 80, without a range to 99. The plan receives that same level.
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

// One group's action bound to the plan, for the walk over the group's devices.
struct AlarmVisit {
    RestorePlan* plan;
    GroupAction action;

    void withFlag(Device& device, const std::string& value, bool restore) { action(*plan, device, value, restore); }
    // Plain groups have no restore flags, so their actions are told not to record anything.
    void withoutFlag(Device& device, const std::string& value) { action(*plan, device, value, false); }
};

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
    // Every non-empty value except "off" switches the appliance on.
    const bool on = value != "off";
    device.setPower(on);
    if (restore) plan.recordAppliancePower(device, on);
}

void heaterGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore)
{
    if (value.empty()) return;
    // This test and the one below are independent, so a heating device with both capabilities gets
    // both commands, and each is recorded separately.
    if (device.functionality().value() == Functionality::heating && device.hasCapability(Capability::powerSwitch)) {
        device.setPower(false);
        if (restore) plan.recordHeaterPower(device, false);
    }
    if (device.hasCapability(Capability::thermostatMode)) {
        device.setThermostatMode(alarmThermostatMode);
        if (restore) plan.recordThermostatMode(device, alarmThermostatMode);
    }
}

void lockGroupAction(RestorePlan&, Device& device, const std::string& value, bool)
{
    if (value.empty()) return;
    // A lock of the untouched model keeps its lock state but still has its auto lock turned off if
    // it has one.
    if (device.model() != untouchedLockModel) device.setLockState(LockState::unlocked);
    if (device.hasCapability(Capability::autoLock)) device.setAutoLock(AutoLockState::off);
}

void applyDeviceGroups(RestorePlan& plan, const DeviceGroups& groups)
{
    for (const Group group : alarmOrder) {
        const GroupRow& row = groupRow(group);
        // The action is called without a null test, so every group in alarmOrder needs one in its
        // row. The visit lasts for one round of the loop, so forEachDevice must be done with it
        // when it returns.
        AlarmVisit visit{&plan, row.alarmAction};
        if (row.restorable)
            (groups.*row.restorable).forEachDevice({&visit, &AlarmVisit::withFlag});
        else
            (groups.*row.plain).forEachDevice({&visit, &AlarmVisit::withoutFlag});
    }
}

} // namespace FireAlarm
