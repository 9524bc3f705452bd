#pragma once

#include <unordered_map>

#include "triggers/properties/ServiceDeviceGroup.h"

// A device group with a restore flag per device besides the value: whether the service
// records the device's state before it switches it, to give it back afterwards. A flag a
// request set is kept (table ServicePropertyDeviceIsRestoreEnabled) also when it equals the
// default, and stays when the device leaves the class.
class ServiceDeviceGroupRestorable : public ServiceDeviceGroup {
public:
    ServiceDeviceGroupRestorable(std::string name, ServiceValue& service, TriggerClass& triggerClass,
                                 bool defaultRestore, TriggerDeviceProperty deviceProperty);

    bool isRestoreEnabled(int64_t deviceId) const;
    // Calls the function with every member device the store holds, its value and its flag.
    void forEachDevice(HL::Function<void(Device&, const std::string&, bool)> function) const;

protected:
    Json::Value deviceJson(int64_t deviceId) const override;
    void addDeviceJsonText(int64_t deviceId, HL::JsonTextObject& out) const override;
    std::optional<EditRequest> parseRequest(const Json::Value& param, Message* request) const override;
    bool validateRequest(const EditRequest& edit, Message* request) const override;
    bool isUnchanged(const EditRequest& edit) const override;
    bool storeDeviceData(const EditRequest& edit, ServicePropertyStorage& storage) override;
    void apply(const EditRequest& edit) override;
    bool loadDeviceData(ServicePropertyStorage& storage) override;

private:
    bool flagsUnchanged(const EditRequest& edit) const;
    bool storeFlags(const Property& flags, ServicePropertyStorage& storage);
    bool loadFlags(ServicePropertyStorage& storage);

    std::unordered_map<int64_t, bool> restoreFlags_;
    bool defaultRestore_;
};
