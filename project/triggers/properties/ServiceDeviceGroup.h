#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>

#include "callback/CallbackPromise.h"
#include "triggers/TriggerClass.h"
#include "triggers/interfaces/ServiceProperty.h"
#include "triggers/properties/TriggerDeviceProperty.h"
#include "util/Function.h"

class Device;
class ServicePropertyStorage;

namespace HL {
class JsonTextObject;
}

// One small text setting per member device of a trigger class. The members are always
// the class's current members; the group keeps only the values that differ from the
// default, in memory and in table ServicePropertyDeviceData, under its own anchor row in
// table ServiceProperty. A set writes its rows at once but changes the values in memory
// only when its operation is committed. A device that leaves the class loses its value.
class ServiceDeviceGroup : public ServiceProperty {
public:
    // The JSON values a request sent under one value name, by device id.
    using Property = std::unordered_map<int64_t, Json::Value>;
    using Properties = std::unordered_map<std::string, Property>;
    // One parsed change request, with an entry for every accepted value name.
    struct EditRequest {
        Properties properties;
        const Property* find(const std::string& valueName) const;
    };
    class SetOperation;

    ServiceDeviceGroup(std::string name, ServiceValue& service, TriggerClass& triggerClass,
                       TriggerDeviceProperty deviceProperty);

    bool validate(const Json::Value& param, Message* request) override;
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& param, Message* request) override;
    // Replaces the values with the stored ones; what reads is kept when a row does not.
    bool load() override;
    // {"<device id>": {"<value name>": value or null}} for every member of the class.
    void toJson(Json::Value& out) const override;
    // The same, from the text kept since the last change of the values, the flags or the
    // class: the service writes it into every notification, also during an alarm.
    void appendJsonText(std::string& out) const override;
    // That kept text itself, valid until the group next changes: the service refers to it
    // in its notification rather than copy it.
    const std::string& jsonText() const;

    // The device's own value, else the default (also for a device outside the class).
    const std::string& valueFor(int64_t deviceId) const;
    // Calls the function with every member device the store holds and its value.
    void forEachDevice(HL::Function<void(Device&, const std::string&)> function) const;

protected:
    // Restorable groups replace these.
    virtual Json::Value deviceJson(int64_t deviceId) const;
    // The members of deviceJson as texts.
    virtual void addDeviceJsonText(int64_t deviceId, HL::JsonTextObject& out) const;
    virtual std::optional<EditRequest> parseRequest(const Json::Value& param, Message* request) const;
    virtual bool validateRequest(const EditRequest& edit, Message* request) const;
    virtual bool isUnchanged(const EditRequest& edit) const;
    virtual bool storeDeviceData(const EditRequest& edit, ServicePropertyStorage& storage);
    virtual bool store(const EditRequest& edit);
    virtual void apply(const EditRequest& edit);
    virtual bool loadDeviceData(ServicePropertyStorage& storage);

    // The reader of change requests for the given value names.
    std::optional<EditRequest> parseRequestFor(const Json::Value& param, Message* request,
                                               std::initializer_list<const char*> valueNames) const;
    // Makes sure the group's anchor row exists.
    static bool ensureStored(ServicePropertyStorage& storage);
    // The members of the class, copied, so that a visit cannot be upset by a change.
    std::vector<std::shared_ptr<Device>> memberDevices() const;
    const TriggerDeviceProperty& deviceProperty() const { return deviceProperty_; }
    // The kept text no longer holds: every change of what the JSON shows calls this.
    void textChanged() { text_.clear(); }

private:
    void writeText() const;

    void onClassChanged(ChangedEvent event, int64_t deviceId);
    bool valuesUnchanged(const EditRequest& edit) const;

    TriggerClass& triggerClass_;
    TriggerDeviceProperty deviceProperty_;
    // Devices away from the default, each pointing at one of deviceProperty_'s strings.
    std::unordered_map<int64_t, const std::string*> values_;
    // The text of toJson, written at its first use after a change; empty until then.
    mutable std::string text_;
    // Last, so that it ends first: no class event reaches a group that is going away.
    CallbackPromise classSubscription_;
};

// Applies its request to the group when committed; a rollback leaves the group alone (the
// rows it wrote go with the request's database transaction).
class ServiceDeviceGroup::SetOperation final : public ServicePropertySetOperation {
public:
    SetOperation(ServiceDeviceGroup& group, EditRequest changes) : group_(&group), changes_(std::move(changes)) {}
    ~SetOperation() override { commit(); }

    void commit() override;
    void rollback() override { group_ = nullptr; }
    bool isNoop() const override { return group_ && group_->isUnchanged(changes_); }

private:
    ServiceDeviceGroup* group_;
    EditRequest changes_;
};
