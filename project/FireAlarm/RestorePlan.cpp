/*
 * Keeps the earlier states of devices in one map per kind of value, keyed by device id. The record
 * methods read a device and store what differs from the target; restore later looks each device up
 * again by its id and sends the value back through a function chosen for that kind. Ids are held
 * rather than devices, so a recorded device may disappear in between.
 */
#include "FireAlarm/RestorePlan.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"

namespace FireAlarm {

namespace {

// One kind of recorded value, at most one per device.
template <typename Value>
class SubPlan {
public:
    using GiveBack = void (*)(Device& device, const Value& value);

    // A later value for the same device replaces the earlier one. Through record, a light noted as
    // off and since switched on stays noted as off: a second call with target on reads on, equal
    // to the target, and stores nothing.
    void store(int64_t deviceId, Value value) { values_.insert_or_assign(deviceId, std::move(value)); }
    void erase(int64_t deviceId) { values_.erase(deviceId); }
    void clear() { values_.clear(); }
    bool empty() const { return values_.empty(); }

    // Gives every value back to its device, when it still exists, and empties the sub-plan.
    // The values are taken out first: a device that reports at once may reach code that
    // records or removes while the walk goes on.
    void restore(DataStorage& dataStorage, GiveBack giveBack)
    {
        const std::unordered_map<int64_t, Value> values = std::exchange(values_, {});
        for (const auto& [deviceId, value] : values) {
            // The value of a device that no longer exists is dropped, since the map is already
            // taken out.
            if (const std::shared_ptr<Device> device = dataStorage.getDevice(deviceId)) giveBack(*device, value);
        }
    }

private:
    std::unordered_map<int64_t, Value> values_;
};

// Records the current value when it can be read and differs from the target.
template <typename Value, typename Read>
void record(SubPlan<Value>& plan, const Device& device, Read read, const Value& target)
{
    Value current{};
    // A failed read ends the test first, so the default value in current is never stored.
    if ((device.*read)(current) && !(current == target)) plan.store(device.id(), current);
}

// Heating follows the room when the room knows both its temperature and its target.
bool heaterPowerFor(const Device& device, bool recorded)
{
    const std::shared_ptr<Room> room = device.room().lock();
    if (!room) return recorded;
    const std::optional<double> temperature = room->temperature();
    const std::optional<double> target = room->targetTemperature();
    if (!temperature || !target) return recorded;
    // At 19.5 degrees with a target of 21 the heater goes on even if it was recorded as off; at
    // exactly 21 it goes off.
    return *temperature < *target;
}

// Takes the bool by reference to match GiveBack, whose value is a const reference for every kind.
void givePower(Device& device, const bool& on)
{
    device.setPower(on);
}

void giveHeaterPower(Device& device, const bool& on)
{
    device.setPower(heaterPowerFor(device, on));
}

void giveMode(Device& device, const std::string& mode)
{
    device.setThermostatMode(mode);
}

void giveColor(Device& device, const ColorState& color)
{
    device.setColor(color);
}

void giveLevel(Device& device, const int& level)
{
    device.dim(level);
}

} // namespace

// The three power plans read the same device value but are kept apart, because heaters are given
// back by another function and lights come last. A sub-plan added here must also be added to
// restore, remove, clear and empty.
struct RestorePlan::Impl {
    SubPlan<std::string> thermostatModes;
    SubPlan<bool> heaterPower;
    SubPlan<bool> appliancePower;
    SubPlan<bool> lightPower;
    SubPlan<int> dimLevels;
    SubPlan<ColorState> colors;
};

RestorePlan::RestorePlan() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
RestorePlan::~RestorePlan() = default;

void RestorePlan::recordLightPower(const Device& device, bool target)
{
    record(impl_->lightPower, device, &Device::power, target);
}

void RestorePlan::recordDimLevel(const Device& device, int target)
{
    record(impl_->dimLevels, device, &Device::dimValue, target);
    // With target 100, a light that is on at level 40 has its level recorded but not its power;
    // one that is off has its power recorded too.
    recordLightPower(device, target != 0);
}

void RestorePlan::recordColor(const Device& device, ColorState target)
{
    ColorState current;
    if (device.color(current) && !(current == ColorState{}) && !(current == target))
        impl_->colors.store(device.id(), current);
}

void RestorePlan::recordAppliancePower(const Device& device, bool target)
{
    record(impl_->appliancePower, device, &Device::power, target);
}

void RestorePlan::recordHeaterPower(const Device& device, bool target)
{
    record(impl_->heaterPower, device, &Device::power, target);
}

void RestorePlan::recordThermostatMode(const Device& device, HL::TemporaryStringView target)
{
    HL::StringView current;
    // Compared as a view and copied into a string only when it is kept.
    if (device.thermostatMode(current) && !current.empty() && !(current == target))
        impl_->thermostatModes.store(device.id(), current.toString());
}

void RestorePlan::restore(DataStorage& dataStorage)
{
    impl_->thermostatModes.restore(dataStorage, giveMode);
    impl_->heaterPower.restore(dataStorage, giveHeaterPower);
    impl_->appliancePower.restore(dataStorage, givePower);
    impl_->colors.restore(dataStorage, giveColor);
    // Levels go before power so that the recorded power has the last word: a light that was off at
    // level 40 gets dim(40) and then setPower(false), and ends off even if dimming switches it on.
    impl_->dimLevels.restore(dataStorage, giveLevel);
    impl_->lightPower.restore(dataStorage, givePower);
}

// Erasing an id that a sub-plan does not hold does nothing, so any device id may be passed.
void RestorePlan::remove(int64_t deviceId)
{
    impl_->thermostatModes.erase(deviceId);
    impl_->heaterPower.erase(deviceId);
    impl_->appliancePower.erase(deviceId);
    impl_->lightPower.erase(deviceId);
    impl_->dimLevels.erase(deviceId);
    impl_->colors.erase(deviceId);
}

void RestorePlan::clear()
{
    impl_->thermostatModes.clear();
    impl_->heaterPower.clear();
    impl_->appliancePower.clear();
    impl_->lightPower.clear();
    impl_->dimLevels.clear();
    impl_->colors.clear();
}

bool RestorePlan::empty() const
{
    return impl_->thermostatModes.empty() && impl_->heaterPower.empty() && impl_->appliancePower.empty() &&
           impl_->lightPower.empty() && impl_->dimLevels.empty() && impl_->colors.empty();
}

} // namespace FireAlarm
