#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class Device;
class DeviceSet;
class StoredProperties;

// A room's choice of one sensor service among the services of its devices of one kind
// (its main temperature sensor), kept under one stored property as a JSON array that holds
// the chosen service's address, or nothing. The choice is made once at the first
// initialization when nothing was stored, and again when a device joins while the choice
// is empty or no longer among the candidates. Nothing else reads it.
class SensorServiceSet {
public:
    // Service address to the id of the device whose service it is.
    using Candidates = std::unordered_map<std::string, int64_t>;

    // Reads the stored choice.
    SensorServiceSet(StoredProperties& properties, HL::CStringView key, const DeviceSet& devices, int serviceKind);
    ~SensorServiceSet();
    SensorServiceSet(const SensorServiceSet&) = delete;
    SensorServiceSet& operator=(const SensorServiceSet&) = delete;

    void initialize();
    void add(const Device& device);
    void remove(const Device& device);
    void store();

    const std::string& selected() const;
    // Every service of the device's thing of the kind that is in the device's group.
    static void collectCandidates(int serviceKind, const Device& device, Candidates& candidates);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
