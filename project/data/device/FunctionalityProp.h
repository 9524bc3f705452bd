#pragma once

#include <cstdint>

#include "enums/DeviceType.h"
#include "enums/Functionality.h"
#include "property/CapabilitySet.h"

struct Driver;
class DeviceTypeProp;

// The older description of a device, kept in the device table's "funct" column. A
// device that has a type uses no stored functionality; a default one follows the type
// and the driver's capabilities.
class FunctionalityProp {
public:
    FunctionalityProp(Functionality stored, const DeviceTypeProp& type);

    // Notes whether the driver can switch, and drops a stored "other" of a device that
    // cannot.
    void applyDriver(const Driver& driver);
    // Recomputes a default functionality from the driver's capabilities and the type.
    void refresh(const Driver& driver, DeviceType type);

    Functionality value() const { return value_; }
    bool isDefault() const { return isDefault_; }
    bool switchable() const { return switchable_; }

    // The device edit's changes.
    void setValue(Functionality value) { value_ = value; }
    void setDefault(bool isDefault) { isDefault_ = isDefault; }

private:
    Functionality value_;
    bool isDefault_;
    bool switchable_ = false;
};

// The functionality a switchable device of that type has by default; "none" when the
// type is none or the capability mask lacks the power switch.
Functionality defaultFunctionality(CapabilitySet::Mask capabilityMask, DeviceType type);
