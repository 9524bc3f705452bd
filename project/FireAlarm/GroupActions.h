#pragma once

#include <string>

#include "triggers/properties/TriggerDeviceProperty.h"

class Device;
class ServiceDeviceGroup;
class ServiceDeviceGroupRestorable;

namespace FireAlarm {

class RestorePlan;

// The fire alarm's device groups switched when the alarm starts sounding, so that the home
// is lit and can be left. Each group's value "" leaves a device alone. With its restore
// flag, a device's prior state goes into the restore plan. The values of each group:
inline const TriggerDeviceProperty lightsGroupValues{"power", "on", {"off", ""}};
inline const TriggerDeviceProperty appliancesGroupValues{"power", "off", {"on", ""}};
inline const TriggerDeviceProperty heatersGroupValues{"power", "off", {""}};
inline const TriggerDeviceProperty locksGroupValues{"lockState", "", {"unlocked"}};
// The restore flag of a device without one of its own.
inline constexpr bool lightsRestoreDefault = false;
inline constexpr bool appliancesRestoreDefault = false;
inline constexpr bool heatersRestoreDefault = true;

// Lights go on at full level and colour, or off for "off".
void lightGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Appliances go off for "off", else on.
void applianceGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Heaters lose their power and their thermostat goes to "off".
void heaterGroupAction(RestorePlan& plan, Device& device, const std::string& value, bool restore);
// Locks are unlocked (except the model whose lock state is left alone) and lose auto-lock;
// nothing is given back.
void lockGroupAction(Device& device, const std::string& value);

// Walks the groups in the order lights, appliances, heaters, locks.
void applyDeviceGroups(RestorePlan& plan, const ServiceDeviceGroupRestorable& lights,
                       const ServiceDeviceGroupRestorable& appliances, const ServiceDeviceGroupRestorable& heaters,
                       const ServiceDeviceGroup& locks);

} // namespace FireAlarm
