#pragma once

#include "triggers/interfaces/ServiceProperty.h"

// The base of the properties clients may read but never set: every set is refused with
// "property '<name>' is read only.".
class ServiceReadOnlyProperty : public ServiceProperty {
public:
    using ServiceProperty::ServiceProperty;

    bool validate(const Json::Value& value, Message* request) override;
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
};
