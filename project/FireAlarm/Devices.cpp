/*
 * Tracks which alarm kinds each device reports, in one map for active kinds and one for kinds
 * still to be marked cleared. add and removeKind keep the active map and the triggeredDevices list
 * in step. When the alarm ends, clear moves the active kinds to the pending map, and
 * markAlarmsCleared later writes them to the devices' states. A kind that is reported again in
 * between, as active or as ended, drops out of the pending map.
 */
#include "FireAlarm/Devices.h"

#include <unordered_map>

#include "data/datastorage.h"
#include "data/device.h"
#include "thing/Thing.h"
#include "triggers/properties/ServiceDeviceGroup.h"
#include "triggers/properties/ServiceDeviceOrderedSet.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskService.h"

namespace FireAlarm {

namespace {

// Per device, a non-empty set of kinds.
using device_map = std::unordered_map<int64_t, AlarmKinds>;

AlarmKinds kindsIn(const device_map& map, int64_t deviceId)
{
    const auto found = map.find(deviceId);
    return found == map.end() ? AlarmKinds{} : found->second;
}

void markCleared(Device& device, VeskHandler& handler, const VeskService& service, AlarmKinds kinds, AlarmKind kind)
{
    if (kinds.contains(kind)) device.states().markCleared(handler.client(), service, toString(kind), nullptr);
}

// The kinds each alarm service of the device's thing clears, heat's overheat before its
// temperature rise.
void markServicesCleared(Device& device, VeskHandler& handler, AlarmKinds kinds)
{
    // The device refers to its thing weakly; holding the shared pointer keeps the thing alive
    // while its services are walked.
    const std::shared_ptr<Thing> thing = device.thing().lock();
    if (!thing) return;
    for (const VeskService& service : thing->services()) {
        switch (service.kind()) {
        case VeskServiceKind::alarm_fire:
            markCleared(device, handler, service, kinds, AlarmKind::smoke);
            break;
        case VeskServiceKind::alarm_heat:
            markCleared(device, handler, service, kinds, AlarmKind::overheat);
            markCleared(device, handler, service, kinds, AlarmKind::temp_rise);
            break;
        case VeskServiceKind::alarm_gas:
            markCleared(device, handler, service, kinds, AlarmKind::CO);
            break;
        default:
            break;
        }
    }
}

} // namespace

// Neither map keeps an empty set: an entry is erased together with its last kind. contains relies
// on this when it takes the presence of an entry as the answer.
struct Devices::Impl {
    explicit Impl(ServiceDeviceOrderedSet& list) : triggeredDevices(list) {}

    // Erases the entry and takes its id off the list; the position after it.
    device_map::iterator remove(device_map::iterator position)
    {
        // Copied first, because erase destroys the entry that holds the id.
        const int64_t deviceId = position->first;
        const auto next = triggered.erase(position);
        triggeredDevices.remove(deviceId);
        return next;
    }

    device_map triggered;
    device_map pending;
    ServiceDeviceOrderedSet& triggeredDevices;
};

Devices::Devices(ServiceDeviceOrderedSet& triggeredDevices) : impl_(std::make_unique<Impl>(triggeredDevices)) {}

Devices::~Devices() = default;

void Devices::add(const Device& device, AlarmKind kind)
{
    // A kind that is active again must not be marked cleared by a later markAlarmsCleared.
    clearPendingKind(device, kind);
    AlarmKinds& kinds = impl_->triggered[device.id()];
    // operator[] has just made an empty set if the device was unknown, so empty means new. A
    // device reporting smoke and then CO is added to the list once and has two kinds.
    const bool newlyTriggered = kinds.empty();
    kinds.insert(kind);
    if (newlyTriggered) impl_->triggeredDevices.add(device.id());
}

void Devices::removeKind(const Device& device, AlarmKind kind)
{
    // Done even for a device that is not triggered, since after clear its kinds are found only
    // among the pending ones.
    clearPendingKind(device, kind);
    const auto found = impl_->triggered.find(device.id());
    if (found == impl_->triggered.end()) return;
    found->second.erase(kind);
    if (found->second.empty()) impl_->remove(found);
}

bool Devices::contains(const Device& device) const
{
    return impl_->triggered.contains(device.id());
}

AlarmKinds Devices::kindsOf(int64_t deviceId) const
{
    return kindsIn(impl_->triggered, deviceId);
}

AlarmKinds Devices::pendingKindsOf(int64_t deviceId) const
{
    return kindsIn(impl_->pending, deviceId);
}

void Devices::removeDevice(int64_t deviceId)
{
    impl_->pending.erase(deviceId);
    const auto found = impl_->triggered.find(deviceId);
    if (found != impl_->triggered.end()) impl_->remove(found);
}

void Devices::removeBlacklisted(const ServiceDeviceGroup& blacklist)
{
    for (auto entry = impl_->triggered.begin(); entry != impl_->triggered.end();) {
        // An empty value means the blacklist does not cover the device, so it stays. The loop
        // advances by hand because remove erases the entry and returns the position after it.
        if (blacklist.valueFor(entry->first).empty()) {
            ++entry;
            continue;
        }
        impl_->pending.erase(entry->first);
        entry = impl_->remove(entry);
    }
}

void Devices::clear()
{
    // Merged rather than assigned, so kinds left pending by an earlier clear survive: smoke
    // already pending and CO now active leave both pending.
    for (const auto& [deviceId, kinds] : impl_->triggered) impl_->pending[deviceId] |= kinds;
    impl_->triggered.clear();
    // With nothing listed there is no change to report, so repeated calls do not mark the property
    // changed.
    if (impl_->triggeredDevices.ids().empty()) return;
    impl_->triggeredDevices.clear();
    // Emptying the list reports nothing by itself, and the app must stop showing the devices.
    impl_->triggeredDevices.markChanged();
}

void Devices::forgetPending()
{
    impl_->pending.clear();
}

void Devices::clearPendingKind(const Device& device, AlarmKind kind)
{
    const auto found = impl_->pending.find(device.id());
    if (found == impl_->pending.end()) return;
    found->second.erase(kind);
    if (found->second.empty()) impl_->pending.erase(found);
}

void Devices::markAlarmsCleared(VeskHandler& handler, DataStorage& dataStorage)
{
    // The member is emptied before any device is touched, and the loop walks a local map that
    // calls back into this class could not alter.
    const device_map pending = std::exchange(impl_->pending, {});
    for (const auto& [deviceId, kinds] : pending) {
        if (const std::shared_ptr<Device> device = dataStorage.getDevice(deviceId))
            markServicesCleared(*device, handler, kinds);
    }
}

} // namespace FireAlarm
