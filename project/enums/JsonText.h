#pragma once

#include <json/value.h>

#include "util/StringView.h"

// The text of a JSON string, the empty view for any other value.
inline HL::TemporaryStringView jsonText(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.isString() || !value.getString(&begin, &end)) return {};
    return HL::TemporaryStringView(begin, static_cast<std::size_t>(end - begin));
}
