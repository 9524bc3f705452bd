/*
 * Keeps a device's functionality, either chosen or computed as a default from its type and its
 * driver's capabilities; applyDriver must run before refresh, as it may turn a stored value into a
 * default.
 */
#include "data/device/FunctionalityProp.h"

#include "data/device/DeviceTypeProp.h"
#include "driver/Driver.h"

// Reads the type's unset flag, so the type must already be constructed.
FunctionalityProp::FunctionalityProp(Functionality stored, const DeviceTypeProp& type)
    : value_(type.typeUnset() ? stored : Functionality::none), isDefault_(stored == Functionality::none)
{
}

void FunctionalityProp::applyDriver(const Driver& driver)
{
    switchable_ = driverHasCapability(driver, Capability::powerSwitch);
    if (value_ == Functionality::other && !switchable_) {
        isDefault_ = true;
        value_ = Functionality::none;
    }
}

void FunctionalityProp::refresh(const Driver& driver, DeviceType type)
{
    if (isDefault_) value_ = defaultFunctionality(driver.capabilities().mask(), type);
}

Functionality defaultFunctionality(CapabilitySet::Mask capabilityMask, DeviceType type)
{
    if (type == DeviceType::none || type == DeviceType::invalid) return Functionality::none;
    if (!(capabilityMask & CapabilitySet::bit(Capability::powerSwitch))) return Functionality::none;
    switch (type) {
    case DeviceType::heater:
        return Functionality::heating;
    case DeviceType::appliance:
        return Functionality::appliance;
    case DeviceType::blinds:
        return Functionality::shading;
    case DeviceType::light:
        return Functionality::lighting;
    case DeviceType::siren:
        // A driver with its own siren capability gets none; a plain power switch typed as siren
        // gets siren.
        return (capabilityMask & CapabilitySet::bit(Capability::siren)) ? Functionality::none : Functionality::siren;
    default:
        return Functionality::none;
    }
}
