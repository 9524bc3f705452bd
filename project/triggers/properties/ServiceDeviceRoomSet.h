#pragma once

#include <cstdint>
#include <vector>

#include "triggers/interfaces/DeviceSetListener.h"
#include "triggers/properties/ServiceReadOnlyProperty.h"

class ServiceDeviceOrderedSet;

// The rooms of the devices of a device set, each once, in the order of their first device;
// recomputed from the home model at every change of the set.
class ServiceDeviceRoomSet : public ServiceReadOnlyProperty, public DeviceSetListener {
public:
    // Follows the source at once, without a report.
    ServiceDeviceRoomSet(std::string name, ServiceValue& service, ServiceDeviceOrderedSet& source);
    ~ServiceDeviceRoomSet() override;

    bool load() override { return true; }
    void toJson(Json::Value& out) const override;
    // The same, from the text kept since the rooms last changed.
    void appendJsonText(std::string& out) const override;

    // Devices missing from the store and devices without a room add no room. A changed
    // list is reported unless silent.
    void update(bool silent);

    void onDeviceAdded(int64_t, bool silent) override { update(silent); }
    void onDeviceRemoved(int64_t, bool silent) override { update(silent); }
    void onSetCleared(bool silent) override { update(silent); }
    void onSetChanged(bool silent) override { update(silent); }
    void onSetDestroyed() override { source_ = nullptr; }

    const std::vector<int64_t>& rooms() const { return rooms_; }

private:
    std::vector<int64_t> rooms_;
    // The text of toJson, written at its first use after a change; empty until then.
    mutable std::string text_;
    ServiceDeviceOrderedSet* source_;
};
