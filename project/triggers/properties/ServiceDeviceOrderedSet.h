#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "triggers/properties/ServiceReadOnlyProperty.h"

class DeviceSetListener;

// The text of a JSON array of the ids, as the tree writer writes it, appended to out.
void appendIdsJsonText(const std::vector<int64_t>& ids, std::string& out);

// A read-only list of distinct device ids in the order they were added, changed only by
// its service, with one listener that follows it.
class ServiceDeviceOrderedSet : public ServiceReadOnlyProperty {
public:
    using ServiceReadOnlyProperty::ServiceReadOnlyProperty;
    ~ServiceDeviceOrderedSet() override;

    bool load() override { return true; }
    // An array of the ids, in order.
    void toJson(Json::Value& out) const override;
    // The same, from the text kept since the list last changed: a fire's notifications
    // write it at every report.
    void appendJsonText(std::string& out) const override;

    // A new id is appended and reported; a listed one changes nothing.
    void add(int64_t deviceId);
    // A listed id is taken out and reported; the others keep their order.
    void remove(int64_t deviceId);
    // Empties a non-empty list without a report: the next notification shows it.
    void clear();

    // Only the first listener is kept; removing another one does nothing.
    void addListener(DeviceSetListener* listener);
    void removeListener(DeviceSetListener* listener);

    const std::vector<int64_t>& ids() const { return ids_; }

private:
    void setChanged();

    std::vector<int64_t> ids_;
    // The text of toJson, written at its first use after a change; empty until then.
    mutable std::string text_;
    DeviceSetListener* listener_ = nullptr;
};
