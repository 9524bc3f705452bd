#pragma once

#include <memory>

#include "property/PropertySet.h"

class Database;
class Device;

// Placeholder: its subsystem fills it in.
class DeviceStates {
public:
    DeviceStates(Device& device, std::shared_ptr<Database> database);
    void clear(const HL::PropertySet& properties);
};
