#pragma once

#include <memory>

#include "property/PropertySet.h"
#include "util/StringView.h"

class Database;
class Device;
class VeskHandler;
class VeskService;
struct VeskCommand;

// Placeholder: its subsystem fills it in.
class DeviceStates {
public:
    DeviceStates(Device& device, std::shared_ptr<Database> database);
    void clear(const HL::PropertySet& properties);
    // Marks the service's stored active alarm of the event cleared and announces it; nothing
    // when no such alarm is stored.
    void markCleared(VeskHandler& handler, const VeskService& service, HL::TemporaryStringView event,
                     const VeskCommand* command);
};
