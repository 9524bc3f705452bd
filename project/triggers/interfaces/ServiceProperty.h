#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "triggers/interfaces/ServicePropertySetOperation.h"

class Message;
class ServiceValue;

// One property of a service: it validates what a client sends, persists itself where it
// is stored, hands back an undo operation for every set, and reports its changes to the
// owning service, which turns a burst of them into one notification.
class ServiceProperty {
public:
    ServiceProperty(std::string name, ServiceValue& service);
    virtual ~ServiceProperty() = default;
    ServiceProperty(const ServiceProperty&) = delete;
    ServiceProperty& operator=(const ServiceProperty&) = delete;

    // Checks the value without changing anything; a refusal answers the request (which
    // may be null) with the property's message.
    virtual bool validate(const Json::Value& value, Message* request) = 0;
    // Validates, persists and applies the value; none, after answering the request, when
    // it is refused or cannot be stored. Value and storage are then as before.
    virtual std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) = 0;
    // Reads the stored value; a property without storage reads nothing and succeeds.
    virtual bool load() = 0;
    // Overwrites out with the property's JSON.
    virtual void toJson(Json::Value& out) const = 0;
    // Appends the text of that JSON, as the tree writer writes it: the service's
    // notifications are written from these texts. Large properties keep their text.
    virtual void appendJsonText(std::string& out) const;

    const std::string& name() const { return name_; }
    ServiceValue& service() const { return service_; }

    // Records the change with the owner, which notifies at once unless a transaction of
    // the service is open.
    void markChanged();

private:
    std::string name_;
    ServiceValue& service_;
};
