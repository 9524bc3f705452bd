/*
 * Converts Z-Wave configuration parameters between JSON, a compact storage text and the
 * "value;size" texts of reports. JSON from a request is checked strictly, and each refusal is
 * answered on that request; stored and reported texts go through two shared cursor readers that
 * answer nobody. In all forms size 0 means that the parameter has no value, which is why the JSON
 * checks refuse a value without a size and the text reader clears the value when the size is 0.
 */
#include "vesk/VeskZwaveParameter.h"

#include "request/RequestError.h"
#include "util/Buffer.h"
#include "util/Parse.h"

#include <bitset>
#include <cstdio>

using HL::respondIfFailed;

namespace {

constexpr unsigned maxParameterNumber = 255;
constexpr std::size_t maxListLength = 256;
constexpr std::size_t storageCapacity = 8192;

// Missing, null, fractional and too large members all give nullopt; 2147483648, for instance, does
// not pass isInt.
std::optional<std::int32_t> integerMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    if (!member.isInt())
        return std::nullopt;
    return member.asInt();
}

bool absentOrNull(const Json::Value& object, const char* name) { return object[name].isNull(); }

// Size 0 fits no value, since only the widths 1, 2 and 4 are accepted.
bool fitsSize(std::int32_t value, int size)
{
    if (size == 1)
        return value >= -128 && value <= 127;
    if (size == 2)
        return value >= -32768 && value <= 32767;
    return size == 4;
}

// The narrowest complaint first: a value that needs four bytes, then one that needs two.
bool checkValueFitsSize(std::int32_t value, int size, Message* request)
{
    // The order decides which sizes the answer offers. 40000 with size 2 must have 4; 200 with
    // size 1 may have 2 or 4; 5 without a size passes both range checks and reaches the last
    // branch, which offers all three. 300 without a size stops at the second branch, as 1 would
    // not hold it.
    const char* complaint = nullptr;
    if (size != 4 && !fitsSize(value, 2))
        complaint = "zwaveConfigParameter.size must be 4 when value is ";
    else if (size != 4 && size != 2 && !fitsSize(value, 1))
        complaint = "zwaveConfigParameter.size must be 2 or 4 when value is ";
    else if (size == 0)
        complaint = "zwaveConfigParameter.size must be 1, 2 or 4 when value is ";
    if (!complaint)
        return true;
    HL::respondError(request, complaint, value);
    return false;
}

// The stored parameter number: digits up to 65535, of which only 0..255 are parameters.
bool readParameterNumber(const char*& cursor, std::uint8_t& out)
{
    std::uint16_t number = 0;
    // Reading 16 bits first lets 256 be recognised and refused instead of wrapping to 0 in the
    // byte.
    if (!HL::Parser::readUInt16(cursor, number) || number > maxParameterNumber)
        return false;
    out = static_cast<std::uint8_t>(number);
    return true;
}

// "value;size" with one size digit 0..4.
bool readValueAndSize(const char*& cursor, VeskZwaveParameter& out)
{
    std::int32_t value = 0;
    if (!HL::Parser::readInt32(cursor, value) || *cursor != ';')
        return false;
    ++cursor;
    // The terminating zero lies below '0', so a text that ends right after the ';' is refused as
    // well.
    if (*cursor < '0' || *cursor > '4')
        return false;
    out.size = static_cast<std::uint8_t>(*cursor - '0');
    // A value stored with size 0 is dropped: "7;0" gives value 0.
    out.value = out.size == 0 ? 0 : value;
    ++cursor;
    return true;
}

} // namespace

std::optional<VeskZwaveParameter> VeskZwaveParameter::parse(const Json::Value& value, Message* request)
{
    // Comes first because the member lookups below require a JSON object.
    if (!respondIfFailed(value.isObject(), request, "zwaveConfigParameter must be an object"))
        return std::nullopt;
    const auto number = integerMember(value, "parameter");
    if (!respondIfFailed(number && *number >= 0 && *number <= int(maxParameterNumber), request,
                         "zwaveConfigParameter.parameter must be an integer between 0 and 255"))
        return std::nullopt;
    int size = 0;
    if (!absentOrNull(value, "size")) {
        const auto given = integerMember(value, "size");
        // A size that is no integer, such as the text "2", turns into 0 and is refused below
        // together with a literal 0. Past this block, 0 can only mean absent or null.
        size = given.value_or(0);
        if (!respondIfFailed(size == 1 || size == 2 || size == 4, request,
                             "zwaveConfigParameter.size must be null, 1, 2 or 4"))
            return std::nullopt;
    }
    VeskZwaveParameter result;
    result.parameter = static_cast<std::uint8_t>(*number);
    result.size = static_cast<std::uint8_t>(size);
    if (absentOrNull(value, "value")) {
        if (!respondIfFailed(size == 0, request, "zwaveConfigParameter.size must be null when value is null"))
            return std::nullopt;
        return result;
    }
    const auto given = integerMember(value, "value");
    if (!respondIfFailed(given.has_value(), request,
                         "zwaveConfigParameter.value must be null or -2147483648..2147483647") ||
        !checkValueFitsSize(*given, size, request))
        return std::nullopt;
    result.value = *given;
    return result;
}

// All or nothing: the first bad element ends the call with the error that parse has already
// answered, and duplicates are looked for only once every element has passed. An empty array gives
// an empty list, not a failure.
std::optional<std::vector<VeskZwaveParameter>> VeskZwaveParameter::parseList(const Json::Value& value,
                                                                            Message* request)
{
    if (!respondIfFailed(value.isArray(), request, "param.zwaveConfigParameters must be a list") ||
        !respondIfFailed(value.size() <= maxListLength, request, "param.zwaveConfigParameters list too long"))
        return std::nullopt;
    std::vector<VeskZwaveParameter> list;
    list.reserve(value.size());
    for (const Json::Value& element : value) {
        const auto parameter = parse(element, request);
        if (!parameter)
            return std::nullopt;
        list.push_back(*parameter);
    }
    // One bit for each number from 0 to 255, so a byte-sized parameter is always a valid index.
    std::bitset<maxParameterNumber + 1> seen;
    for (const VeskZwaveParameter& parameter : list) {
        if (seen.test(parameter.parameter)) {
            HL::respondError(request, "param.zwaveConfigParameters contains duplicate parameter ",
                             int(parameter.parameter));
            return std::nullopt;
        }
        seen.set(parameter.parameter);
    }
    return list;
}

Json::Value VeskZwaveParameter::toJson(const VeskZwaveParameter& parameter)
{
    Json::Value json(Json::objectValue);
    json["parameter"] = parameter.parameter;
    // Size and value become null together, the pair that parse accepts for a parameter without a
    // value.
    json["size"] = parameter.hasValue() ? Json::Value(parameter.size) : Json::Value();
    json["value"] = parameter.hasValue() ? Json::Value(parameter.value) : Json::Value();
    return json;
}

Json::Value VeskZwaveParameter::listToJson(HL::View<VeskZwaveParameter> list)
{
    Json::Value json(Json::arrayValue);
    for (const VeskZwaveParameter& parameter : list)
        json.append(toJson(parameter));
    return json;
}

// Writes entries as "number=value;size" joined by commas, such as "5=10;1,7=-1;2", the form
// parseStored reads back.
std::string VeskZwaveParameter::toStorageText(HL::View<VeskZwaveParameter> list)
{
    HL::basic_buffer<storageCapacity> text;
    for (const VeskZwaveParameter& parameter : list) {
        // The longest entry, "255=-2147483648;4,", has 18 characters, so a full list of 256 needs
        // 4608 of the 8192. When an append fails the whole text is given up rather than cut short,
        // and the result then looks like that of an empty list.
        if (!text.appendAll(unsigned(parameter.parameter), '=', int(parameter.value), ';', unsigned(parameter.size),
                            ','))
            return {};
    }
    const auto view = text.view();
    // Leaves out the comma behind the last entry.
    return view.empty() ? std::string() : std::string(view.data(), view.size() - 1);
}

// Bad text is not reported: reading stops at the first malformed entry and keeps those before it,
// so "5=10;1,x" yields parameter 5 alone. Duplicates are kept as they come.
std::vector<VeskZwaveParameter> VeskZwaveParameter::parseStored(const char* text)
{
    std::vector<VeskZwaveParameter> list;
    const char* cursor = text;
    while (true) {
        VeskZwaveParameter parameter;
        if (!readParameterNumber(cursor, parameter.parameter) || *cursor != '=')
            return list;
        ++cursor;
        if (!readValueAndSize(cursor, parameter))
            return list;
        list.push_back(parameter);
        if (*cursor != ',')
            return list;
        ++cursor;
    }
}

std::optional<VeskZwaveParameter> VeskZwaveParameter::fromReport(HL::TemporaryStringView number,
                                                                 HL::TemporaryStringView value)
{
    // The cursor readers need zero-terminated texts.
    const std::string numberText = number.toString();
    const std::string valueText = value.toString();
    VeskZwaveParameter parameter;
    const char* cursor = numberText.c_str();
    // The cursor has to reach the real end of the text, so trailing characters or an embedded zero
    // make the report unreadable.
    if (!readParameterNumber(cursor, parameter.parameter) || cursor != numberText.c_str() + numberText.size())
        return std::nullopt;
    cursor = valueText.c_str();
    if (!readValueAndSize(cursor, parameter) || cursor != valueText.c_str() + valueText.size())
        return std::nullopt;
    return parameter;
}

std::string VeskZwaveParameter::configValueText(const VeskZwaveParameter& parameter)
{
    // Even -2147483648 with a three-digit size takes 15 characters plus the terminator. The text
    // has the form that readValueAndSize reads.
    char text[32];
    std::snprintf(text, sizeof text, "%d;%u", parameter.value, unsigned(parameter.size));
    return text;
}
