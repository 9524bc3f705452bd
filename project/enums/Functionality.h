#pragma once

#include <cstdint>

#include <json/value.h>

#include "util/StringView.h"

// The older description of a device. "none" has no name and is stored as SQL NULL;
// Invalid is only ever the result of a failed conversion.
enum class Functionality : uint32_t {
    invalid = 0,
    none = 1,
    other = 2,
    lighting = 3,
    heating = 4,
    security = 5,
    appliance = 6,
    shading = 7,
    input = 8,
    siren = 9,
    gasValve = 10,
    waterValve = 11,
    count = 12, // not a functionality: one past the last named value
};

// The name of a value that has one ("other" to "waterValve"); null otherwise.
const char* functionalityName(Functionality functionality);

// From an app request: null means "other"; a name from "lighting" on gives its value;
// anything else, the text "other" included, is Invalid.
Functionality functionalityFromJson(const Json::Value& value);

// From the database column: a stored name gives its value; NULL (read as the empty
// text), the empty text and unknown names read as None.
Functionality functionalityFromColumn(HL::TemporaryStringView text);

// For the device JSON: the names "lighting" to "waterValve"; null for other, none and
// anything outside the table.
Json::Value functionalityToJson(Functionality functionality);
// The name that functionalityToJson writes; null where it writes null.
const char* functionalityJsonName(Functionality functionality);
