#pragma once

#include <cstdint>
#include <memory>

#include "FireAlarm/AlarmKind.h"

class DataStorage;
class Device;
class ServiceDeviceGroup;
class ServiceDeviceOrderedSet;
class VeskHandler;

namespace FireAlarm {

// The fire alarm's triggered devices with the alarm kinds each reports active, listed in
// the service's "triggeredDevices" property, and the kinds still to be marked cleared in the
// devices' stored states once the alarm is over. Main thread only.
class Devices {
public:
    explicit Devices(ServiceDeviceOrderedSet& triggeredDevices);
    // Leaves the property alone.
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // An alarm kind became active, or ended.
    void add(const Device& device, AlarmKind kind);
    void removeKind(const Device& device, AlarmKind kind);
    bool contains(const Device& device) const;
    // The kinds the device reports active; empty when it is not triggered.
    AlarmKinds kindsOf(int64_t deviceId) const;
    // The kinds of the device still to be marked cleared.
    AlarmKinds pendingKindsOf(int64_t deviceId) const;

    void removeDevice(int64_t deviceId);
    // Forgets the triggered devices with a value in the group, and what is pending for them.
    void removeBlacklisted(const ServiceDeviceGroup& blacklist);
    // The alarm is over: every triggered kind becomes pending and the list is emptied.
    void clear();
    // Forgets what is pending without marking it.
    void forgetPending();
    void clearPendingKind(const Device& device, AlarmKind kind);
    // Marks every pending kind cleared in its device's stored alarm values, then forgets
    // them; devices that are gone or have no thing are skipped.
    void markAlarmsCleared(VeskHandler& handler, DataStorage& dataStorage);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace FireAlarm
