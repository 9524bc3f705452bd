#include "util/Format.h"

namespace HL {

namespace {

// The bytes that can lead a character of two to four bytes: each range gives the length that
// the byte structure alone implies, and the range of the second byte that makes the character
// well-formed, which is where overlong forms, surrogates and code points past U+10FFFF show.
// The rows of 0xC0-0xC1 and 0xF5-0xF7 have an empty second-byte range: never well-formed.
struct LeadRange {
    unsigned char first, last;
    std::size_t length;
    unsigned char low, high;
};
constexpr LeadRange leadRanges[] = {
    {0xC0, 0xC1, 2, 0xFF, 0x00}, {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    {0xF5, 0xF7, 4, 0xFF, 0x00},
};

// The row of a byte from 0x80 on; null for a following byte and for 0xF8-0xFF.
const LeadRange* leadRangeOf(unsigned char lead)
{
    for (const LeadRange& range : leadRanges) {
        if (lead >= range.first && lead <= range.last) return &range;
    }
    return nullptr;
}

// The byte count of the character a lead byte starts, or 0 when the byte cannot start one.
std::size_t characterLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    const LeadRange* range = leadRangeOf(lead);
    return range ? range->length : 0;
}

} // namespace

std::optional<TemporaryStringView> truncateUtf8(TemporaryStringView text, std::size_t maxCharacters)
{
    std::size_t position = 0;
    for (std::size_t characters = 0; position < text.size(); ++characters) {
        const std::size_t length = characterLength(static_cast<unsigned char>(text[position]));
        if (length == 0) return std::nullopt;
        if (characters == maxCharacters) return text.prefix(position);
        if (text.size() - position < length) return std::nullopt;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[position + i]) & 0xC0) != 0x80) return std::nullopt;
        }
        position += length;
    }
    return text;
}

bool isValidUtf8(TemporaryStringView text)
{
    for (std::size_t position = 0; position < text.size();) {
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            ++position;
            continue;
        }
        const std::size_t length = utf8CharacterLength(text.substr(position));
        if (length == 0) return false;
        position += length;
    }
    return true;
}

std::size_t utf8CharacterLength(TemporaryStringView text)
{
    if (text.empty()) return 0;
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    if (*byte < 0x80) return 1;
    const LeadRange* lead = leadRangeOf(*byte);
    if (!lead || text.size() < lead->length || byte[1] < lead->low || byte[1] > lead->high) return 0;
    for (std::size_t i = 2; i < lead->length; ++i) {
        if ((byte[i] & 0xC0) != 0x80) return 0;
    }
    return lead->length;
}

namespace Text {

std::string quote(TemporaryStringView text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace Text

} // namespace HL
