#pragma once

#include "util/StringView.h"

#include <optional>
#include <sstream>
#include <string>

namespace HL {

// The values written one after the other, as a string stream writes them.
template <typename... Args>
std::string format(const Args&... args)
{
    std::stringstream stream;
    (stream << ... << args);
    return stream.str();
}

// The first maxCharacters UTF-8 characters of text, or all of it when it has no more;
// nothing when the lead and following bytes on the way are malformed. Only the byte
// structure is checked, not overlong forms or code point ranges.
std::optional<TemporaryStringView> truncateUtf8(TemporaryStringView text, std::size_t maxCharacters);

// Well-formed UTF-8 throughout: no stray or missing continuation byte, no overlong form,
// no UTF-16 surrogate and nothing above U+10FFFF.
bool isValidUtf8(TemporaryStringView text);

// The byte count of the well-formed UTF-8 character that text starts with, as isValidUtf8
// judges it; 0 when text is empty or starts with anything else.
std::size_t utf8CharacterLength(TemporaryStringView text);

namespace Text {
// The text in single quotes, with a backslash before every single quote and backslash in it.
std::string quote(TemporaryStringView text);
} // namespace Text

} // namespace HL
