#pragma once

#include "triggers/properties/ServiceReadOnlyProperty.h"

// A read-only boolean kept in memory, changed by its service alone ("supported").
class ServiceReadOnlyBool : public ServiceReadOnlyProperty {
public:
    using ServiceReadOnlyProperty::ServiceReadOnlyProperty;

    bool load() override { return true; }
    void toJson(Json::Value& out) const override { out = value_; }

    bool get() const { return value_; }
    // A new value is reported when notify is set; the next notification shows it anyway.
    void update(bool value, bool notify);

private:
    bool value_ = false;
};
