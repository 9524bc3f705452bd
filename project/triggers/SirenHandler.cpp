/*
 * Starts and stops sirens for the whole home or one area and follows which devices have yet to
 * confirm. It remembers the sirens it started and the sensors that raised the alarm, each with its
 * area at that time, so that a stop reaches the same devices. Each command puts its device into
 * the pending set, and a matching siren report takes it out; when the set empties, the state
 * returns to idle. The state says whether starts or stops are being awaited, so it must be set
 * before commands are sent.
 */
#include "triggers/SirenHandler.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/rooms/area.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "driver/Delegate.h"
#include "triggers/properties/ServiceDeviceGroup.h"
#include "vesk/VeskDriver.h"

namespace {

// A siren this handler started, with the area of its room then (-1 for none).
struct TriggeredSiren {
    // Weak, so that an entry does not keep a removed device alive.
    std::weak_ptr<Device> device;
    // Kept from the start, so a siren moved to another room is still stopped with the area it was
    // started for.
    int64_t areaId;
};

// A sensor device that raised the alarm, with the area of its room then.
struct TriggeredSensor {
    std::weak_ptr<const Device> device;
    int64_t areaId;
};

// Gives -1 when the device has no room or the room no area.
int64_t areaIdOf(const Device& device)
{
    const std::shared_ptr<Room> room = device.room().lock();
    const std::shared_ptr<Area> area = room ? room->area() : nullptr;
    return area ? area->id() : -1;
}

// False when the device is gone or the command was not accepted; track then stops waiting for it.
// A device without the siren capability is a plain switch and is turned off.
bool stopSiren(const TriggeredSiren& siren)
{
    const std::shared_ptr<Device> device = siren.device.lock();
    if (!device) return false;
    if (device->hasCapability(Capability::siren)) return device->silenceSiren(HL::RoomType());
    return device->setPower(false);
}

} // namespace

struct SirenHandler::Impl {
    explicit Impl(DataStorage& store) : dataStorage(store) {}

    void addPending(int64_t deviceId) { pending.insert(deviceId); }
    void removePending(int64_t deviceId)
    {
        pending.erase(deviceId);
        // With 7 and 9 pending, removing 7 keeps the state and removing 9 then makes it idle. An
        // id that was not pending also leads to idle if the set is empty.
        if (pending.empty()) state = State::idle;
    }
    // After a start or stop command: pending while the state is still the one the
    // operation set, else settled.
    void track(int64_t deviceId, bool sent, State wanted)
    {
        // The command itself may set off a report that changes the state, so the state is compared
        // only after sending.
        if (sent && state == wanted) {
            addPending(deviceId);
        } else {
            removePending(deviceId);
        }
    }

    void startSiren(Device& device, HL::RoomType roomType, int64_t areaId)
    {
        const int64_t deviceId = device.id();
        // A device that raised the alarm itself, or was already started, gets no second command.
        if (sensors.contains(deviceId) || sirens.contains(deviceId)) return;
        const bool sent = device.hasCapability(Capability::siren) ? device.triggerSiren(HL::SirenMode::fire, roomType)
                                                                   : device.setPower(true);
        // Without an entry, a later trigger tries this siren again.
        if (!sent) return;
        sirens.try_emplace(deviceId, TriggeredSiren{device.weak_from_this(), areaId});
        track(deviceId, true, State::sounding);
    }

    using SirenEntry = std::unordered_map<int64_t, TriggeredSiren>::value_type;

    void stopSirens(const std::vector<SirenEntry>& stopping)
    {
        for (const auto& [deviceId, siren] : stopping) track(deviceId, stopSiren(siren), State::stopped);
    }

    DataStorage& dataStorage;
    // Tells what the pending ids wait for: sounding for starts, stopped for stops.
    State state = State::idle;
    std::unordered_map<int64_t, TriggeredSiren> sirens;
    std::unordered_map<int64_t, TriggeredSensor> sensors;
    std::unordered_set<int64_t> pending;
};

namespace {

// What a group walk of triggerArea needs.
struct AreaStart {
    SirenHandler::Impl* impl;
    HL::RoomType roomType;
    int64_t areaId;
};

// An empty group value leaves the device out.
void startAny(SirenHandler::Impl* impl, Device& device, const std::string& value)
{
    if (!value.empty()) impl->startSiren(device, HL::RoomType(), areaIdOf(device));
}

void startInArea(AreaStart* start, Device& device, const std::string& value)
{
    if (value.empty()) return;
    const int64_t areaId = areaIdOf(device);
    // The test against -1 keeps sirens without an area from matching a request that carries -1
    // itself.
    if (areaId != -1 && areaId == start->areaId) start->impl->startSiren(device, start->roomType, areaId);
}

// Takes out of the map the entries the predicate picks, so that a walk over them is not
// upset by whatever the commands set off.
template <typename Map, typename Pick>
std::vector<typename Map::value_type> takeOut(Map& map, Pick pick)
{
    std::vector<typename Map::value_type> taken;
    for (auto entry = map.begin(); entry != map.end();) {
        if (pick(entry->second)) {
            // The key is const and gets copied, while the entry's data is moved; erase then
            // returns the next valid position.
            taken.push_back(std::move(*entry));
            entry = map.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

} // namespace

SirenHandler::SirenHandler(DataStorage& dataStorage) : impl_(std::make_unique<Impl>(dataStorage)) {}

SirenHandler::~SirenHandler() = default;

void SirenHandler::triggerAll(const ServiceDeviceGroup& sirens)
{
    // A repeated trigger keeps the confirmations still awaited; coming from another state,
    // leftovers of a stop are dropped first.
    if (impl_->state != State::sounding) {
        impl_->pending.clear();
        impl_->state = State::sounding;
    }
    sirens.forEachDevice({impl_.get(), &startAny});
}

void SirenHandler::triggerArea(const ServiceDeviceGroup& sirens, HL::RoomType roomType, int64_t areaId)
{
    // While confirmations are pending the state is kept. If a stop still waits for siren 4 and
    // this starts siren 9, the state stays stopped, so 9 is recorded as started but not awaited.
    if (impl_->pending.empty()) impl_->state = State::sounding;
    // The walk receives a pointer to this local, so it must be finished with it when forEachDevice
    // returns.
    AreaStart start{impl_.get(), roomType, areaId};
    sirens.forEachDevice({&start, &startInArea});
}

void SirenHandler::stop()
{
    impl_->pending.clear();
    // Set before any command, as track waits only for sirens whose wanted state is the current
    // one.
    impl_->state = State::stopped;
    // The map is emptied before the walk, so a sensorSilenced call set off by a command cannot
    // erase from what is being walked.
    for (const auto& [deviceId, sensor] : std::exchange(impl_->sensors, {})) silenceAlarmSystem(sensor.device);
    const auto stopping = takeOut(impl_->sirens, [](const TriggeredSiren&) { return true; });
    impl_->stopSirens(stopping);
}

void SirenHandler::stopArea(int64_t areaId)
{
    if (impl_->pending.empty()) impl_->state = State::stopped;
    // Sensors without an area do match -1 here, unlike the sirens below.
    const auto inArea = [areaId](const auto& entry) { return entry.areaId == areaId; };
    for (const auto& [deviceId, sensor] : takeOut(impl_->sensors, inArea)) silenceAlarmSystem(sensor.device);
    // Sirens without an area were started for all and stop only with all.
    const auto stopping =
        takeOut(impl_->sirens, [areaId](const TriggeredSiren& siren) { return areaId != -1 && siren.areaId == areaId; });
    impl_->stopSirens(stopping);
}

// Ends the waiting but keeps the started sirens and the sensors, so a later stop still reaches
// them.
void SirenHandler::reset()
{
    impl_->state = State::idle;
    impl_->pending.clear();
}

// Drops the entries as well and sends no command, so a later stop no longer reaches those devices.
void SirenHandler::forget()
{
    reset();
    impl_->sirens.clear();
    impl_->sensors.clear();
}

void SirenHandler::sensorTriggered(const Device& device)
{
    // A repeated report keeps the first entry and its area.
    impl_->sensors.try_emplace(device.id(), TriggeredSensor{device.weak_from_this(), areaIdOf(device)});
    impl_->removePending(device.id());
}

void SirenHandler::sensorSilenced(const Device& device)
{
    impl_->sensors.erase(device.id());
    impl_->removePending(device.id());
}

void SirenHandler::deviceDeleted(int64_t deviceId)
{
    impl_->sirens.erase(deviceId);
    impl_->sensors.erase(deviceId);
    impl_->removePending(deviceId);
}

void SirenHandler::onSirenState(const Device& device, bool on)
{
    // A report of the opposite state is ignored: "on" during a stop leaves the siren pending.
    const State confirming = on ? State::sounding : State::stopped;
    if (impl_->state == confirming) impl_->removePending(device.id());
}

bool SirenHandler::allConfirmed() const
{
    return impl_->pending.empty();
}

std::size_t SirenHandler::sirensLeft() const
{
    // Counts devices awaited in either direction, starts or stops.
    return impl_->pending.size();
}

SirenHandler::State SirenHandler::state() const
{
    return impl_->state;
}

bool SirenHandler::isPending(int64_t deviceId) const
{
    return impl_->pending.contains(deviceId);
}

bool silenceAlarmSystem(const std::weak_ptr<const Device>& device)
{
    const std::shared_ptr<const Device> target = device.lock();
    // A device that no longer exists counts as not silenced.
    if (!target) return false;
    std::shared_ptr<Driver> driver = target->driver();
    return delegateActuator(driver, &VeskDriver::silenceAlarm);
}
