#pragma once

#include "triggers/properties/ServiceTimeProperty.h"

// The time a service last triggered, kept in the column lastTriggered of the service's row
// in table Service (NULL: never).
class ServiceLastTriggered : public ServiceTimeProperty {
public:
    using ServiceTimeProperty::ServiceTimeProperty;

    // False, value unchanged, without a database or row, for NULL and below -1.
    bool load() override;

protected:
    // True when the service's row changed.
    bool store(std::time_t time) override;
};
