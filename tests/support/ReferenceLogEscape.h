#pragma once

// How a log line shows a text, worked out a byte at a time with the code point of each UTF-8
// character decoded in full: the plain account that the log's own escaping, which looks for
// the bytes to escape a word at a time, must match byte for byte.
#include "util/Buffer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace reference {

// How one character of a text is shown: the bytes it takes, and their form.
struct ShownCharacter {
    std::size_t read;
    std::string shown;
};

// The length of the well-formed UTF-8 character of two bytes or more at text[at], or 0.
inline std::size_t characterLength(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() - at < length) return 0;
    std::uint32_t codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto following = static_cast<unsigned char>(text[at + i]);
        if ((following & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (following & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < smallest[length] || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

inline std::string hexEscaped(const char* form, unsigned value)
{
    char shown[8];
    std::snprintf(shown, sizeof shown, form, value);
    return shown;
}

// Each character of text as shown, in order; with marks, as between those quotes.
inline std::vector<ShownCharacter> escaping(const std::string& text, const HL::quote* marks = nullptr)
{
    std::vector<ShownCharacter> characters;
    for (std::size_t at = 0; at < text.size(); at += characters.back().read) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = characterLength(text, at);
        if (marks && (c == marks->quoteChar || c == marks->escapeChar))
            characters.push_back({1, {marks->escapeChar, c}});
        else if (byte >= 0x20 && byte < 0x7F)
            characters.push_back({1, {c}});
        else if (c == '\n' || c == '\r' || c == '\t')
            characters.push_back({1, c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t"});
        else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)
            characters.push_back({2, hexEscaped("\\u%04x", static_cast<unsigned char>(text[at + 1]))});
        else if (length != 0)
            characters.push_back({length, text.substr(at, length)});
        else
            characters.push_back({1, hexEscaped("\\x%02x", byte)});
    }
    return characters;
}

inline std::string joined(const std::vector<ShownCharacter>& characters)
{
    std::string shown;
    for (const ShownCharacter& character : characters) shown += character.shown;
    return shown;
}

} // namespace reference
