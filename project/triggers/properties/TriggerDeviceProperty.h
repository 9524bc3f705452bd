#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "util/StringView.h"

// The per-device value of a device group: its name inside each device's JSON object, the
// value of every device that has none of its own, and the other allowed values. The empty
// text is a value like any other where it is listed; in JSON it is null.
struct TriggerDeviceProperty {
    std::string valueName;
    std::string defaultValue;
    std::vector<std::string> furtherValues;

    // The allowed string equal to the text (the default first), or none.
    const std::string* find(HL::TemporaryStringView text) const;
    // Null is looked up as the empty text, a non-empty JSON string by its text; anything
    // else (the empty JSON string too) finds nothing.
    const std::string* find(const Json::Value& value) const;
};
