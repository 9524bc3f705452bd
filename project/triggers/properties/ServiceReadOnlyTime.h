#pragma once

#include "triggers/properties/ServiceTimeProperty.h"

// A point in time kept as decimal text in table ServiceProperty ("lastTested").
class ServiceReadOnlyTime : public ServiceTimeProperty {
public:
    using ServiceTimeProperty::ServiceTimeProperty;

    // The stored number; none (-1) without a row, for NULL and for a text that is not
    // wholly a number in range.
    bool load() override;

protected:
    bool store(std::time_t time) override;
};
