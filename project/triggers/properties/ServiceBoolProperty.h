#pragma once

#include "triggers/interfaces/ServiceProperty.h"
#include "triggers/properties/ScalarSetOperation.h"

// A boolean that clients may set. On its own it lives in memory only; a derived kind
// persists it through store.
class ServiceBoolProperty : public ServiceProperty {
public:
    using SetOperation = ScalarSetOperation<ServiceBoolProperty, bool>;

    ServiceBoolProperty(std::string name, ServiceValue& service);

    // A JSON boolean, else "property '<name>' must be a bool.".
    bool validate(const Json::Value& value, Message* request) override;
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
    bool load() override { return true; }
    void toJson(Json::Value& out) const override { out = value_; }
    // Writes a new value where the kind keeps it.
    virtual bool store(bool) { return true; }

    bool get() const { return value_; }
    // A JSON boolean equal to the value; any other JSON type is never equal.
    bool equals(const Json::Value& value) const { return value.isBool() && value.asBool() == value_; }
    // Changes the value from inside the service: reported, never stored.
    void setInternal(bool value);

protected:
    void restore(bool value) { value_ = value; }
    void reportChange() { markChanged(); }

private:
    friend SetOperation;

    bool value_ = false;
};
