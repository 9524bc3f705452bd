#pragma once

#include <memory>
#include <unordered_set>

class Device;

// The devices of one role in a room, each once. It holds them by shared pointer, so a
// member stays alive until the device model takes it out of its room. The order of
// iteration is the set's own; nothing relies on it.
class DeviceSet {
public:
    using Members = std::unordered_set<std::shared_ptr<Device>>;

    // False when the device was a member already.
    bool add(const std::shared_ptr<Device>& device) { return members_.insert(device).second; }
    // False when the device was no member.
    bool remove(const std::shared_ptr<Device>& device) { return members_.erase(device) != 0; }
    bool contains(const std::shared_ptr<Device>& device) const { return members_.contains(device); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }

    Members::const_iterator begin() const { return members_.begin(); }
    Members::const_iterator end() const { return members_.end(); }

private:
    Members members_;
};
