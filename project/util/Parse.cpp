/*
 * Turns decimal text into numbers in two ways: C strings mostly go through the strto functions
 * with errno and the end pointer checked, while string views go through a digit loop that needs no
 * terminating NUL. The cursor readers also work digit by digit, taking one number from the front
 * of a longer text and leaving the cursor just behind it on success.
 */
#include "util/Parse.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace HL {

namespace {

// The common rule of the whole-text parsers: a non-empty text that the conversion reads
// to its end without a range error.
template <typename Number, typename Convert>
bool convertWhole(const char* text, Number& out, Convert convert)
{
    // Without this test an empty text would pass, since the conversion stops at once with end on
    // the NUL.
    if (*text == '\0') return false;
    char* end = nullptr;
    // The strto functions leave errno alone on success, so a stale value would look like a range
    // error.
    errno = 0;
    const Number value = convert(text, &end);
    if (errno != 0 || *end != '\0') return false;
    // Written only on success; the parseDouble overload with a fallback depends on that.
    out = value;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional '-' and decimal digits filling the whole view, within [min, max].
template <typename Number>
std::optional<Number> parseDecimal(TemporaryStringView text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const TemporaryStringView digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    // Accumulate the magnitude in unsigned arithmetic; the negative range is one wider.
    using Magnitude = std::make_unsigned_t<Number>;
    const Magnitude limit = static_cast<Magnitude>(std::numeric_limits<Number>::max()) + (negative ? 1 : 0);
    Magnitude value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        const auto digit = static_cast<Magnitude>(c - '0');
        // Tested before multiplying so that the magnitude cannot wrap: with limit 2147483647 and
        // value 214748364, digit 7 passes and digit 8 is refused, as (2147483647 - 8) / 10 is
        // 214748363.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative) return static_cast<Number>(value);
    // Taking 1 off before negating keeps the lowest value in range: 2147483648 becomes 2147483647,
    // then -2147483647, then -2147483648. Zero is split off because value - 1 would wrap.
    return value == 0 ? Number(0) : static_cast<Number>(-static_cast<Number>(value - 1) - 1);
}

} // namespace

// Gives 0 for text that fails or is out of range, the same as for a written 0.
int parseInt(const char* text)
{
    long value = 0;
    if (!convertWhole(text, value, [](const char* t, char** end) { return std::strtol(t, end, 10); })) return 0;
    // long is wider than int on 64-bit hosts; keep the int range there too.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(value);
}

std::optional<int> parseLeadingInt(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Text after the number is accepted, so "12ab" gives 12; end still at the start means there
    // were no digits.
    if (end == text || errno != 0) return std::nullopt;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

bool parseInt64(const char* text, std::int64_t& out)
{
    long long value = 0;
    if (!convertWhole(text, value, [](const char* t, char** end) { return std::strtoll(t, end, 10); })) return false;
    out = value;
    return true;
}

bool parseDouble(const char* text, double* out)
{
    return convertWhole(text, *out, [](const char* t, char** end) { return std::strtod(t, end); });
}

double parseDouble(const char* text, double fallback)
{
    double value = fallback;
    parseDouble(text, &value);
    return value;
}

std::optional<double> parseDouble(const char* text)
{
    double value = 0;
    if (!parseDouble(text, &value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseInt32(TemporaryStringView text) { return parseDecimal<std::int32_t>(text); }

std::optional<std::int64_t> parseInt64(TemporaryStringView text) { return parseDecimal<std::int64_t>(text); }

// Accepts one spelling per number, so "007" and "-0" are refused; parseInt64 then checks the
// remaining digits and the range.
std::optional<std::int64_t> parseid(TemporaryStringView text)
{
    const TemporaryStringView digits = startsWith(text, "-") ? text.substr(1) : text;
    const bool canonical = text == "0" || (!digits.empty() && digits[0] >= '1' && digits[0] <= '9');
    return canonical ? parseInt64(text) : std::nullopt;
}

namespace Parser {

bool readInt32(const char*& cursor, std::int32_t& out)
{
    const bool negative = *cursor == '-';
    if (negative) ++cursor;
    if (!isDigit(*cursor)) return false;
    std::uint64_t value = static_cast<std::uint64_t>(*cursor - '0');
    while (isDigit(cursor[1])) {
        ++cursor;
        value = value * 10 + static_cast<std::uint64_t>(*cursor - '0');
        // Bounds the accumulator on long digit runs; the exact signed range is checked once the
        // sign is applied. On failure the cursor stays where reading stopped.
        if (value >= (std::uint64_t(1) << 32)) return false;
    }
    ++cursor;
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (signedValue < std::numeric_limits<std::int32_t>::min() || signedValue > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(signedValue);
    return true;
}

bool readUInt16(const char*& cursor, std::uint16_t& out)
{
    if (!isDigit(*cursor)) return false;
    unsigned value = static_cast<unsigned>(*cursor - '0');
    while (isDigit(cursor[1])) {
        ++cursor;
        value = value * 10 + static_cast<unsigned>(*cursor - '0');
        if (value > 65535) return false;
    }
    ++cursor;
    out = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace Parser

} // namespace HL
