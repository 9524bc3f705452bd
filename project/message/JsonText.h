#pragma once

#include <string>

#include <json/value.h>

#include "util/StringView.h"

// The compact text of a JSON value: no whitespace, members in byte order of their names.
std::string compactJsonText(const Json::Value& value);
// False when the text is not JSON; comments are allowed and any value may be the root.
bool parseJsonText(HL::TemporaryStringView text, Json::Value& out);
// The characters of a string value; the empty view for any other value.
HL::TemporaryStringView jsonText(const Json::Value& value);
