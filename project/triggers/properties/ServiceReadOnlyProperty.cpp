/*
 * Refuses sets by reporting an error that names the property.
 */
#include "triggers/properties/ServiceReadOnlyProperty.h"

#include "triggers/properties/PropertyError.h"

bool ServiceReadOnlyProperty::validate(const Json::Value&, Message* request)
{
    return reportQuotedError(request, "property ", name(), " is read only.");
}

std::unique_ptr<ServicePropertySetOperation> ServiceReadOnlyProperty::set(const Json::Value& value, Message* request)
{
    // Called for its report alone; null leaves the caller no operation.
    validate(value, request);
    return nullptr;
}
