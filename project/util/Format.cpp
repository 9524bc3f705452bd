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

bool isValidUtf8(TemporaryStringView text)
{
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        if (*byte < 0x80) {
            ++byte;
            continue;
        }
        // The lead byte gives the length and the allowed range of the second byte, which
        // is where overlong forms, surrogates and code points past U+10FFFF show.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (*byte >= 0xC2 && *byte <= 0xDF) length = 2;
        else if (*byte == 0xE0) length = 3, low = 0xA0;
        else if (*byte == 0xED) length = 3, high = 0x9F;
        else if (*byte >= 0xE1 && *byte <= 0xEF) length = 3;
        else if (*byte == 0xF0) length = 4, low = 0x90;
        else if (*byte == 0xF4) length = 4, high = 0x8F;
        else if (*byte >= 0xF1 && *byte <= 0xF3) length = 4;
        else return false;
        if (static_cast<std::size_t>(end - byte) < length || byte[1] < low || byte[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((byte[i] & 0xC0) != 0x80) return false;
        }
        byte += length;
    }
    return true;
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
