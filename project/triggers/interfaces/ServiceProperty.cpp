/*
 * Records a change with the owning service before asking for the flush, which sends nothing
 * without a recorded change, and renders JSON text through a tree.
 */
#include "triggers/interfaces/ServiceProperty.h"

#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"

ServiceProperty::ServiceProperty(std::string name, ServiceValue& service) : name_(std::move(name)), service_(service)
{
}

void ServiceProperty::markChanged()
{
    service_.addChanged(*this);
    service_.flushChanges();
}

void ServiceProperty::appendJsonText(std::string& out) const
{
    Json::Value json;
    toJson(json);
    HL::appendJsonText(json, out);
}
