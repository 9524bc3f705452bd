#include "util/Json.h"

#include "VESK/JsonText.h"
#include "util/Format.h"
#include "util/JsonSplice.h"

#include <json/reader.h>
#include <json/writer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>
#include <exception>

namespace HL {

namespace {

Json::Value numberLikeTheReader(std::int64_t value)
{
    // The reader makes non-negative numbers above the 32-bit int range unsigned; keeping
    // that typing keeps converted values comparable with parsed ones.
    if (value > Json::Value::maxInt) return Json::Value(static_cast<Json::UInt64>(value));
    return Json::Value(static_cast<Json::Int64>(value));
}

Json::Value convert(const nlohmann::json& value, int depth)
{
    using Type = nlohmann::json::value_t;
    if (depth > kMaxJsonNesting) return Json::Value();
    switch (value.type()) {
    case Type::object: {
        Json::Value object(Json::objectValue);
        for (const auto& [name, member] : value.items()) object[name] = convert(member, depth + 1);
        return object;
    }
    case Type::array: {
        Json::Value array(Json::arrayValue);
        for (const auto& element : value) array.append(convert(element, depth + 1));
        return array;
    }
    case Type::string: return Json::Value(value.get_ref<const std::string&>());
    case Type::boolean: return Json::Value(value.get<bool>());
    case Type::number_integer: return numberLikeTheReader(value.get<std::int64_t>());
    case Type::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Json::Value::maxInt)) return Json::Value(static_cast<Json::UInt64>(number));
        return Json::Value(static_cast<Json::Int64>(number));
    }
    case Type::number_float: return Json::Value(value.get<double>());
    case Type::null:
    case Type::binary:
    case Type::discarded: break;
    }
    return Json::Value();
}

template <typename Integer>
bool equalsConvertedInteger(const Json::Value& value, Integer number)
{
    if (number > static_cast<Integer>(Json::Value::maxInt))
        return value.type() == Json::uintValue && value.asUInt64() == static_cast<std::uint64_t>(number);
    return value.type() == Json::intValue && value.asInt64() == static_cast<std::int64_t>(number);
}

// Follows convert step by step.
bool equalsConverted(const Json::Value& value, const nlohmann::json& converted, int depth)
{
    using Type = nlohmann::json::value_t;
    if (depth > kMaxJsonNesting) return value.type() == Json::nullValue;
    switch (converted.type()) {
    case Type::object: {
        if (value.type() != Json::objectValue || value.size() != converted.size()) return false;
        for (const auto& [name, member] : converted.items()) {
            const Json::Value* own = value.find(name.data(), name.data() + name.size());
            if (!own || !equalsConverted(*own, member, depth + 1)) return false;
        }
        return true;
    }
    case Type::array: {
        if (value.type() != Json::arrayValue || value.size() != converted.size()) return false;
        Json::ArrayIndex index = 0;
        for (const auto& element : converted) {
            if (!equalsConverted(value[index++], element, depth + 1)) return false;
        }
        return true;
    }
    case Type::string:
        return value.type() == Json::stringValue &&
               std::string_view(jsonStringView(value)) == converted.get_ref<const std::string&>();
    case Type::boolean: return value.type() == Json::booleanValue && value.asBool() == converted.get<bool>();
    case Type::number_integer: return equalsConvertedInteger(value, converted.get<std::int64_t>());
    case Type::number_unsigned: return equalsConvertedInteger(value, converted.get<std::uint64_t>());
    case Type::number_float: {
        // Bit for bit: 0.0 and -0.0 are written differently.
        if (value.type() != Json::realValue) return false;
        const double own = value.asDouble();
        const double other = converted.get<double>();
        return std::memcmp(&own, &other, sizeof own) == 0;
    }
    case Type::null:
    case Type::binary:
    case Type::discarded: break;
    }
    return value.type() == Json::nullValue;
}

bool isEmptyObject(const Json::Value& value) { return value.isObject() && value.empty(); }

std::size_t countMembers(const Json::Value& value)
{
    std::size_t members = value.isObject() ? value.size() : 0;
    if (value.isObject() || value.isArray())
        for (const Json::Value& element : value) members += countMembers(element);
    return members;
}

} // namespace

bool parseJson(TemporaryStringView text, Json::Value& out)
{
    out = Json::Value();
    const JsonTextCheck check = checkJsonText(std::string_view(text.begin(), text.size()));
    if (!check.ok() || !isValidUtf8(text)) return false;
    Json::Reader reader;
    try {
        // The reader keeps the last of members of one name: a message checked by one of them
        // would be run by the other.
        if (!reader.parse(text.begin(), text.end(), out, false)) return false;
        if (countMembers(out) == check.memberNames) return true;
        out = Json::Value();
        return false;
    } catch (const std::exception&) {
        out = Json::Value();
        return false;
    }
}

Json::Value parseJson(TemporaryStringView text)
{
    Json::Value value;
    parseJson(text, value);
    return value;
}

namespace {

// Printable ASCII other than the quote and the backslash is written as it is.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7f; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

// Whether any of the eight bytes of the word is below 0x20, above 0x7e, a quote or a
// backslash: the bit tricks that find a byte below a bound, above one and equal to one, each
// exact for the whole word (a borrow or carry can only follow a byte that is found already).
constexpr bool hasNonPlainByte(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highBits = 0x8080808080808080;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highBits; };
    const std::uint64_t below = (word - ones * 0x20) & ~word;
    const std::uint64_t above = (word + ones * (0x7f - 0x7e)) | word;
    return ((below | above) & highBits) != 0 || hasZero(word ^ (ones * '"')) != 0 ||
           hasZero(word ^ (ones * '\\')) != 0;
}

static_assert([] {
    for (int place = 0; place < 8; ++place) {
        for (int byte = 0; byte < 256; ++byte) {
            // The byte among plain letters, and among bytes that are not plain.
            for (const std::uint64_t around : {std::uint64_t{0x6161616161616161}, std::uint64_t{0xff00225cff00225c}}) {
                const std::uint64_t word = (around & ~(std::uint64_t{0xff} << (8 * place))) |
                                           (std::uint64_t(byte) << (8 * place));
                const bool othersPlain = around == 0x6161616161616161;
                if (hasNonPlainByte(word) != (!plainBytes[byte] || !othersPlain)) return false;
            }
        }
    }
    return true;
}(), "hasNonPlainByte finds the bytes that plainBytes refuses");

// Texts are checked eight bytes at a time: names and values by the thousand per notification.
bool isPlainText(const char* begin, const char* end)
{
    for (; end - begin >= 8; begin += 8) {
        std::uint64_t word;
        std::memcpy(&word, begin, sizeof word);
        if (hasNonPlainByte(word)) return false;
    }
    return std::all_of(begin, end, [](char c) { return plainBytes[static_cast<unsigned char>(c)]; });
}

// The leaves are written by functions of their own, never inlined into the recursion: its
// frame stays small enough for a tree of the deepest accepted nesting on the small stacks of
// the server's threads.
[[gnu::noinline]] void appendQuoted(const char* begin, const char* end, std::string& out)
{
    if (isPlainText(begin, end)) {
        // One growth of the text for the quotes and the bytes: texts are written by the
        // thousand per notification.
        const auto length = static_cast<std::size_t>(end - begin);
        const std::size_t at = out.size();
        out.append(length + 2, '"');
        if (length > 0) std::memcpy(out.data() + at + 1, begin, length);
        return;
    }
    // Escapes, control characters and UTF-8 (written as \u escapes) take the library's own
    // writer, rare enough that its cost does not matter.
    std::string quoted = Json::FastWriter().write(Json::Value(begin, end));
    quoted.pop_back(); // its line feed
    out += quoted;
}

template <typename Number>
void appendInteger(Number number, std::string& out)
{
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    out.append(digits, result.ptr);
}

[[gnu::noinline]] void appendScalar(const Json::Value& value, std::string& out)
{
    switch (value.type()) {
    case Json::intValue: appendInteger(value.asLargestInt(), out); break;
    case Json::uintValue: appendInteger(value.asLargestUInt(), out); break;
    case Json::realValue: appendJsonNumber(value.asDouble(), out); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end) && begin) appendQuoted(begin, end, out);
        break;
    }
    default: out += "null"; break;
    }
}

[[gnu::noinline]] void appendMemberName(const Json::Value::const_iterator& member, std::string& out)
{
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    appendQuoted(name, end, out);
    out += ':';
}

// The library's compact writer, byte for byte, without its copy of every object's member
// names and a lookup of each: members in the map's own order, numbers and texts formatted
// as it formats them.
void appendJson(const Json::Value& value, const JsonSplice* splice, std::string& out)
{
    if (splice && &value == splice->node) {
        out += splice->text;
        return;
    }
    if (value.type() == Json::arrayValue) {
        out += '[';
        const Json::ArrayIndex size = value.size();
        for (Json::ArrayIndex index = 0; index < size; ++index) {
            if (index > 0) out += ',';
            appendJson(value[index], splice, out);
        }
        out += ']';
    } else if (value.type() == Json::objectValue) {
        out += '{';
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (member != value.begin()) out += ',';
            appendMemberName(member, out);
            appendJson(*member, splice, out);
        }
        out += '}';
    } else {
        appendScalar(value, out);
    }
}

} // namespace

std::string toJsonText(const Json::Value& value)
{
    std::string text;
    text.reserve(256);
    appendJson(value, nullptr, text);
    return text;
}

void appendJsonText(const Json::Value& value, std::string& out)
{
    appendJson(value, nullptr, out);
}

void appendJsonString(TemporaryStringView text, std::string& out)
{
    appendQuoted(text.begin(), text.end(), out);
}

// The library's text of a real: 17 significant digits as "%.17g" writes them (which
// std::to_chars gives without the formatted printing), ".0" after a whole number, and its
// fixed texts for NaN and the infinities.
namespace {

// Sixteenths of a whole below 10^13: "%.17g" writes their exact decimals (at most 13 digits
// before the point and 4 after, no exponent), with no trailing zero.
constexpr double kSixteenthsBelow = 1e13;

// Writes "%.17g"'s text of a whole number or a multiple of 1/16 of that size, the values a
// sensor mostly reports, in integer arithmetic; false for every other number.
bool appendSixteenths(double value, std::string& out)
{
    if (!(std::fabs(value) < kSixteenthsBelow) || value == 0) return false;
    const double sixteenths = value * 16; // exact: a power of two
    if (sixteenths != std::trunc(sixteenths)) return false;
    const auto count = static_cast<std::int64_t>(sixteenths);
    const std::uint64_t tenThousandths = (count < 0 ? 0 - static_cast<std::uint64_t>(count) : count) * 625u;
    char digits[40];
    char* end = digits;
    if (count < 0) *end++ = '-';
    end = std::to_chars(end, std::end(digits), tenThousandths / 10000).ptr;
    if (std::uint64_t fraction = tenThousandths % 10000; fraction != 0) {
        *end++ = '.';
        for (std::uint64_t unit = 1000; fraction != 0; unit /= 10) {
            *end++ = static_cast<char>('0' + fraction / unit);
            fraction %= unit;
        }
    }
    out.append(digits, end);
    return true;
}

} // namespace

void appendJsonNumber(double value, std::string& out)
{
    if (appendSixteenths(value, out)) {
        if (value == std::trunc(value)) out += ".0";
        return;
    }
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char digits[32];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::general, 17);
    const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendJsonNumber(std::int64_t value, std::string& out)
{
    appendInteger(value, out);
}

std::string toJsonText(const Json::Value& value, const JsonSplice& splice)
{
    std::string text;
    text.reserve(splice.text.size() + 256);
    appendJson(value, &splice, text);
    return text;
}

StringView jsonStringView(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.isString() || !value.getString(&begin, &end) || !begin) return {};
    return StringView(begin, static_cast<std::size_t>(end - begin));
}

StringView jsonKeyView(const Json::Value::const_iterator& member)
{
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    if (!name) return {};
    return StringView(name, static_cast<std::size_t>(end - name));
}

StringView jsonMemberStringView(const Json::Value& object, TemporaryStringView name)
{
    if (!object.isObject()) return {};
    const Json::Value* member = object.find(name.begin(), name.end());
    return member ? jsonStringView(*member) : StringView();
}

void removeJsonMember(Json::Value& object, TemporaryStringView name)
{
    if (object.isObject()) object.removeMember(name.begin(), name.end(), nullptr);
}

bool mergeJson(const Json::Value& patch, Json::Value& target, int budget)
{
    if (budget <= 0) return false;
    if (patch.isNull()) {
        target = Json::Value(Json::objectValue);
        return true;
    }
    if (!patch.isObject()) {
        target = patch;
        return true;
    }
    if (!target.isObject()) target = Json::Value(Json::objectValue);
    for (auto member = patch.begin(); member != patch.end(); ++member) {
        const std::string name = member.name();
        Json::Value& slot = target[name];
        if (!mergeJson(*member, slot, budget - 1)) return false;
        if (isEmptyObject(slot)) removeJsonMember(target, name);
    }
    return true;
}

Json::Value toJsonValue(const nlohmann::json& value) { return convert(value, 0); }

bool equalsConverted(const Json::Value& value, const nlohmann::json& converted)
{
    return equalsConverted(value, converted, 0);
}

Json::Value jsonFromTriState(int value) { return value == -1 ? Json::Value() : Json::Value(value != 0); }

Json::Value jsonFromTemperature(double value) { return value > -500.0 ? Json::Value(value) : Json::Value(); }

Json::Value jsonFromBool(bool value) { return Json::Value(value); }

Json::Value jsonFromDouble(double value) { return Json::Value(value); }

namespace {

Json::Value timeJson(std::time_t time, std::tm* (*breakDown)(const std::time_t*, std::tm*), const char* format)
{
    std::tm broken{};
    char text[64];
    if (time < 0 || !breakDown(&time, &broken) || std::strftime(text, sizeof text, format, &broken) == 0)
        return Json::Value();
    return text;
}

} // namespace

Json::Value utcTimeJson(std::time_t time) { return timeJson(time, gmtime_r, "%Y-%m-%dT%H:%M:%SZ"); }

Json::Value localTimeJson(std::time_t time) { return timeJson(time, localtime_r, "%Y-%m-%dT%H:%M:%S"); }

Json::Value toJsonOrNull(TemporaryStringView text)
{
    return text.empty() ? Json::Value() : Json::Value(text.begin(), text.end());
}

} // namespace HL
