#pragma once

#include "triggers/properties/ServiceBoolProperty.h"

// The "enabled" of every service, kept in the column enabled of its row in table Service.
class ServiceEnabledProperty : public ServiceBoolProperty {
public:
    using ServiceBoolProperty::ServiceBoolProperty;

    // False, value unchanged, without a database or a readable row.
    bool load() override;
    // True when the service's row changed; a service without a row cannot be switched.
    bool store(bool value) override;
};
