#pragma once

#include <ctime>

#include "triggers/properties/ServiceReadOnlyProperty.h"

// A read-only point in time, whole seconds since the epoch (-1: none), kept as decimal text
// in table ServiceProperty ("lastTested"). Its JSON is the UTC time, null for none.
class ServiceReadOnlyTime : public ServiceReadOnlyProperty {
public:
    using ServiceReadOnlyProperty::ServiceReadOnlyProperty;

    // The stored number; none (-1) without a row, for NULL and for a text that is not
    // wholly a number in range.
    bool load() override;
    void toJson(Json::Value& out) const override;

    std::time_t get() const { return value_; }
    // A new time is stored and reported; a failed write keeps and reports it all the same.
    void set(std::time_t time);
    void setNow();
    using ServiceReadOnlyProperty::set;

private:
    std::time_t value_ = -1;
};
