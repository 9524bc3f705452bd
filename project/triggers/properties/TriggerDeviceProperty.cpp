/*
 * Looks up allowed values; the pointer returned leads into this object's own strings, so it holds
 * only while they stay unchanged.
 */
#include "triggers/properties/TriggerDeviceProperty.h"

#include "util/Json.h"

const std::string* TriggerDeviceProperty::find(HL::TemporaryStringView text) const
{
    if (HL::TemporaryStringView(defaultValue) == text) return &defaultValue;
    for (const std::string& value : furtherValues) {
        if (HL::TemporaryStringView(value) == text) return &value;
    }
    return nullptr;
}

const std::string* TriggerDeviceProperty::find(const Json::Value& value) const
{
    if (value.isNull()) return find(HL::TemporaryStringView());
    const HL::StringView text = HL::jsonStringView(value);
    // Stopped here, an empty text cannot match a listed empty value, which null alone selects.
    return text.empty() ? nullptr : find(text);
}
