/*
 * Checks, stores and only then swaps the value in memory, so a refusal leaves it as it was; a
 * client's change is reported when the returned operation commits.
 */
#include "triggers/properties/ServiceBoolProperty.h"

#include "triggers/properties/PropertyError.h"

ServiceBoolProperty::ServiceBoolProperty(std::string name, ServiceValue& service)
    : ServiceProperty(std::move(name), service)
{
}

bool ServiceBoolProperty::validate(const Json::Value& value, Message* request)
{
    return value.isBool() || reportQuotedError(request, "property ", name(), " must be a bool.");
}

std::unique_ptr<ServicePropertySetOperation> ServiceBoolProperty::set(const Json::Value& value, Message* request)
{
    if (!validate(value, request)) return nullptr;
    const bool wanted = value.asBool();
    // An equal value skips the store but still yields an operation, whose commit then finds no
    // difference and reports nothing.
    if (wanted != value_ && !store(wanted)) {
        reportQuotedError(request, "failed to store property ", name(), " persistently.");
        return nullptr;
    }
    auto operation = std::make_unique<SetOperation>(*this, value_);
    value_ = wanted;
    return operation;
}

void ServiceBoolProperty::setInternal(bool value)
{
    if (value == value_) return;
    value_ = value;
    markChanged();
}
