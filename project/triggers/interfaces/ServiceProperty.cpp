#include "triggers/interfaces/ServiceProperty.h"

#include "triggers/interfaces/ServiceValue.h"

ServiceProperty::ServiceProperty(std::string name, ServiceValue& service) : name_(std::move(name)), service_(service)
{
}

void ServiceProperty::markChanged()
{
    service_.addChanged(*this);
    service_.flushChanges();
}
