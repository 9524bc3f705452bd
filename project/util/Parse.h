#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <optional>

namespace HL {

// Whole-text parsers over a zero-terminated text (never null), with the C library's
// syntax: leading blanks and a sign are accepted, anything after the number is not.
// An empty text, a value out of range or a trailing byte fails. The out-parameter form of
// parseDouble takes a pointer: with a reference, a call with a variable as fallback would
// be ambiguous with the fallback form.
int parseInt(const char* text);                              // 0 on failure
double parseDouble(const char* text, double fallback);       // fallback on failure
bool parseInt64(const char* text, std::int64_t& out);        // out untouched on failure
bool parseDouble(const char* text, double* out);             // out untouched on failure
std::optional<double> parseDouble(const char* text);

// The number a zero-terminated text begins with, as stored properties written by older
// versions are read: leading blanks and a sign accepted, anything after the digits ignored.
// None when the text does not begin with a number or it is out of the int range.
std::optional<int> parseLeadingInt(const char* text);

// Whole-view parsers with a strict decimal syntax: an optional '-' and digits, nothing else.
std::optional<std::int32_t> parseInt32(TemporaryStringView text);
std::optional<std::int64_t> parseInt64(TemporaryStringView text);

// An id as stored in JSON member names: "0", or an optional '-', a digit 1-9 and more
// digits, within the 64-bit range. Leading zeros, blanks and '+' are refused.
std::optional<std::int64_t> parseid(TemporaryStringView text);

// Readers of one number at a cursor inside a longer zero-terminated text; on success the
// cursor is left on the first byte after the digits. No blanks, no '+'.
namespace Parser {
bool readInt32(const char*& cursor, std::int32_t& out);
bool readUInt16(const char*& cursor, std::uint16_t& out);
} // namespace Parser

} // namespace HL
