#pragma once

#include <string>

class Device;

namespace FireAlarm {

class RestorePlan;
struct DeviceGroups;

// The fire alarm's device groups switched when the alarm starts sounding, so that the home
// is lit and can be left (their facts are in FireAlarm/DeviceGroups.h). Each group's value
// "" leaves a device alone. With its restore flag, a device's prior state goes into the
// restore plan. A group's action on one of its devices:
using GroupAction = void (*)(RestorePlan& plan, Device& device, const std::string& value, bool restore);

// Lights go on at full level and colour, or off for "off".
void lightGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Appliances go off for "off", else on.
void applianceGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Heaters lose their power and their thermostat goes to "off".
void heaterGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Locks are unlocked (except the model whose lock state is left alone) and lose auto-lock;
// nothing is given back, whatever the flag.
void lockGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);

// Switches every group that has an alarm action, in alarmOrder.
void applyDeviceGroups(RestorePlan& plan, const DeviceGroups& groups);

} // namespace FireAlarm
