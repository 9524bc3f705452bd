/*
 * Builds the driver of a device from its thing and its stored state, settles the battery level and
 * passes property changes on to the environment. The create method configures first, because the
 * restore works through the pollable properties that configure derives. A low battery level
 * restored there may be dropped again by start, after which batteryLevel derives it from the
 * percentage.
 */
#include "vesk/VeskDriver.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "thing/VeskThing.h"
#include "vesk/VeskDriverEnvironment.h"

#include <algorithm>

namespace {

constexpr int32_t batteryAlwaysDerivedAbove = 50;
constexpr int32_t lowBatteryBelow = 15;

std::vector<VeskZwaveParameter> sortedParameters(std::vector<VeskZwaveParameter> parameters)
{
    std::sort(parameters.begin(), parameters.end(),
              [](const VeskZwaveParameter& a, const VeskZwaveParameter& b) { return a.parameter < b.parameter; });
    return parameters;
}

} // namespace

VeskDriver::VeskDriver(Device& device, std::shared_ptr<StoredProperties> storedProperties,
                       VeskDriverEnvironment& environment)
    : Driver(device, std::move(storedProperties)),
      environment_(environment)
{
    // The parameter of the same name has been moved into the base, so the member must be read
    // through this.
    const std::string stored = this->storedProperties ? this->storedProperties->get("zwaveParameters") : std::string();
    zwaveParameters_ = sortedParameters(VeskZwaveParameter::parseStored(stored.c_str()));
}

VeskDriver::~VeskDriver() = default;

std::shared_ptr<VeskDriver> VeskDriver::create(Device& device, std::shared_ptr<StoredProperties> storedProperties,
                                               bool isNew, VeskDriverEnvironment& environment)
{
    auto driver = std::make_shared<VeskDriver>(device, std::move(storedProperties), environment);
    const std::shared_ptr<VeskThing> thing = std::dynamic_pointer_cast<VeskThing>(device.thing().lock());
    if (!thing) return driver;
    driver->thing_ = thing;
    driver->configure(thing.get());
    if (isNew && !driver->isZigbee_) driver->pollAll();
    if (driver->storedProperties) {
        driver->loadState(Property::timestamp);
        // A copy, so the loop stays valid even if loadState alters the set.
        const HL::PropertySet restored = driver->pollableProperties_;
        for (Property property : restored) driver->loadState(property);
    }
    // Comes after the restore, which could otherwise bring a stored temperature back.
    if (driver->ignoreTemperatureSensor_) driver->temperature_ = unknownTemperature;
    return driver;
}

// A low level from an alarm does not outlive a restart once the last percentage is high:
// the percentage decides again.
void VeskDriver::start()
{
    // At 80 percent a low level is dropped and removed from the store, and batteryLevel then gives
    // ok; at exactly 50 it stays low.
    if (!pollableProperties_.contains(Property::batteryPercentage) ||
        batteryPercentage_ <= batteryAlwaysDerivedAbove || batteryLevel_ != BatteryLevel::low)
        return;
    batteryLevel_ = BatteryLevel::notKnown;
    removeStoredState(Property::batteryLevel);
    environment_.onDeviceReport(device, Property::batteryLevel);
}

BatteryLevel VeskDriver::batteryLevel() const
{
    // A known level wins over the percentage. Otherwise 14 gives low, 15 gives ok, and the initial
    // -1 or anything above 100 leaves the level unknown.
    if (batteryLevel_ != BatteryLevel::notKnown || batteryPercentage_ < 0 || batteryPercentage_ > 100)
        return batteryLevel_;
    return batteryPercentage_ < lowBatteryBelow ? BatteryLevel::low : BatteryLevel::ok;
}

void VeskDriver::reportChanges(Device* target, const HL::PropertySet& changed)
{
    if (!target || changed.empty()) return;
    if (changed.size() == 1) {
        environment_.onDeviceReport(*target, *changed.begin());
        return;
    }
    // Lives to the end of the function, so it spans all the reports of the loop.
    DevicePropertyTransaction batch(*target);
    for (Property property : changed) environment_.onDeviceReport(*target, property);
}
