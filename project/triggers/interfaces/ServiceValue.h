#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include <json/value.h>

#include "triggers/properties/ServiceEnabledProperty.h"
#include "triggers/properties/ServiceReadOnlyBool.h"
#include "util/StringView.h"

class DataStorage;
class Database;
class Message;
class ServiceNotifier;
class ServiceProperty;

namespace HL {
class JsonTextObject;
}

// A long-lived automation that the app sees as one object of the component "service". It
// owns the common properties "enabled" and "supported", collects the properties changed
// since its last notification and sends one notification, with its whole JSON, when the
// last open ServiceValueTransaction on it ends. Main thread only.
//
// Services are members of their owners and never deleted through this type.
class ServiceValue {
public:
    ServiceValue(const ServiceValue&) = delete;
    ServiceValue& operator=(const ServiceValue&) = delete;

    // Brings the service back to its idle state; called after it was enabled or disabled.
    virtual void reset() = 0;
    virtual DataStorage* dataStorage() const = 0;
    // The key of its row in table Service, its request id and its notification id.
    virtual HL::TemporaryStringView name() const = 0;
    // The service's own requests; "enabled" is not their business.
    virtual bool edit(const Json::Value& param, Message* request) = 0;
    virtual bool validateSet(const Json::Value& param, Message* request) = 0;
    virtual bool set(const Json::Value& param, Message* request) = 0;
    // Reads the service's own properties from storage.
    virtual bool loadProperties() = 0;
    // Adds the service's own members to its JSON.
    virtual void addJson(Json::Value& out) const = 0;
    // The same members as texts, as the tree writer writes them: every notification of the
    // service is written from these.
    virtual void addJsonText(HL::JsonTextObject& out) const = 0;

    // {"enabled", "supported"} and, while enabled, the service's own members.
    void toJson(Json::Value& out) const;
    // The text of that JSON, written without the tree.
    void toJsonText(std::string& out) const;
    // Sends the pending notification when one is due and no transaction is open.
    void flushChanges();
    bool hasChanged(const ServiceProperty& property) const { return changedProperties_.contains(&property); }
    // The next notification carries the command edit.
    void markEdited();
    // "enabled" from table Service, then the service's own properties.
    bool load();
    // The store's database; none without one.
    Database* database() const;

    // The app's set and edit of the service; a refusal answers the request. Success is
    // left to the caller, after the notification was sent.
    bool handleSet(const Json::Value& param, Message* request);
    bool handleEdit(const Json::Value& param, Message* request);

    ServiceEnabledProperty& enabled() { return enabled_; }
    const ServiceEnabledProperty& enabled() const { return enabled_; }
    ServiceReadOnlyBool& supported() { return supported_; }
    const ServiceReadOnlyBool& supported() const { return supported_; }

protected:
    explicit ServiceValue(ServiceNotifier& notifier);
    ~ServiceValue() = default;

private:
    friend class ServiceProperty;
    friend class ServiceValueTransaction;

    void addChanged(const ServiceProperty& property) { changedProperties_.insert(&property); }
    bool notificationDue() const;
    bool enableOrDisable(const Json::Value& param, Message* request);

    ServiceNotifier& notifier_;
    ServiceEnabledProperty enabled_;
    ServiceReadOnlyBool supported_;
    std::unordered_set<const ServiceProperty*> changedProperties_;
    int32_t transactionDepth_ = 0;
    bool reportAsEdit_ = false;
};
