#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Message;

// One Z-Wave configuration parameter: a number and, unless its size is 0, a signed value of
// 1, 2 or 4 bytes. Size 0 marks a parameter that is only reported, never set.
class VeskZwaveParameter {
public:
    std::int32_t value = 0; // 0 whenever size is 0
    std::uint8_t parameter = 0;
    std::uint8_t size = 0;

    bool hasValue() const { return size != 0; }

    // {"parameter", "size", "value"} of a request; the first fault answers the request.
    static std::optional<VeskZwaveParameter> parse(const Json::Value& value, Message* request);
    // A list of distinct parameters; the first fault answers the request.
    static std::optional<std::vector<VeskZwaveParameter>> parseList(const Json::Value& value, Message* request);

    static Json::Value toJson(const VeskZwaveParameter& parameter);
    static Json::Value listToJson(HL::View<VeskZwaveParameter> list);

    // "5=1;1,7=0;0": parameter=value;size, comma-separated; empty when it would not fit.
    static std::string toStorageText(HL::View<VeskZwaveParameter> list);
    // The records before the first byte that does not fit the stored form.
    static std::vector<VeskZwaveParameter> parseStored(const char* text);

    // A report entry: the parameter number text and "value;size".
    static std::optional<VeskZwaveParameter> fromReport(HL::TemporaryStringView number, HL::TemporaryStringView value);
    // "value;size", the value of a configuration command.
    static std::string configValueText(const VeskZwaveParameter& parameter);
};
