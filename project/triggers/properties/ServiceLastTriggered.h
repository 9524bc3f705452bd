#pragma once

#include <ctime>

#include "triggers/properties/ServiceReadOnlyProperty.h"

// The read-only time a service last triggered, whole seconds since the epoch (-1: never),
// kept in the column lastTriggered of the service's row in table Service.
class ServiceLastTriggered : public ServiceReadOnlyProperty {
public:
    using ServiceReadOnlyProperty::ServiceReadOnlyProperty;

    // False, value unchanged, without a database or row, for NULL and below -1.
    bool load() override;
    void toJson(Json::Value& out) const override;

    std::time_t get() const { return value_; }
    // A new time is stored and reported; a failed write keeps and reports it all the same.
    void set(std::time_t time);
    void setNow();
    using ServiceReadOnlyProperty::set;

private:
    bool store(std::time_t time);

    std::time_t value_ = -1;
};
