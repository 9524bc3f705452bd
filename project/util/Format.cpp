#include "util/Format.h"

namespace HL {

namespace {

// The byte count of the character a lead byte starts, or 0 when the byte cannot start one.
std::size_t characterLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 0; // a following byte
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 0;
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
