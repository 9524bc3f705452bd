/*
 * Converts between bytes and padded base64 text. Decoding is lenient: it stops at the first group
 * it cannot use and keeps the bytes before it. decodeWhole makes this strict by comparing the byte
 * count with the one the text's padding calls for. The marks for padding and invalid characters
 * lie above 63, so one comparison separates them from real codes.
 */
#include "util/Base64.h"

#include <new>

namespace HL::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What decode yields for a text made only of whole groups: 1 byte for a group whose
// third character is "=", 2 when only its fourth is, else 3. A text that decodes to less
// stopped before its end.
std::size_t wholeGroupsSize(TemporaryStringView text)
{
    std::size_t size = 0;
    for (std::size_t group = 0; group + 3 < text.size(); group += 4)
        size += text[group + 2] == '=' ? 1 : text[group + 3] == '=' ? 2 : 3;
    return size;
}

} // namespace

std::uint8_t decodeChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c == '=' ? padding : invalid;
}

std::size_t encode(const std::uint8_t* bytes, std::size_t count, char* out)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; i += 3) {
        // Missing bytes count as zero bits: the single byte 77 gives codes 19 and 16, "TQ", and
        // the padding loop completes "TQ==".
        const bool hasB1 = i + 1 < count, hasB2 = i + 2 < count;
        const unsigned b0 = bytes[i], b1 = hasB1 ? bytes[i + 1] : 0, b2 = hasB2 ? bytes[i + 2] : 0;
        out[length++] = alphabet[b0 >> 2];
        out[length++] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        if (hasB1) out[length++] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        if (hasB2) out[length++] = alphabet[b2 & 63];
    }
    while (length % 4 != 0) out[length++] = '=';
    out[length] = '\0';
    return length;
}

bool decode(TemporaryStringView text, std::uint8_t* out, std::size_t& written)
{
    // Positions past the end read as invalid, so a short last group needs no bounds checks below.
    auto code = [&text](std::size_t position) {
        return position < text.size() ? decodeChar(static_cast<unsigned char>(text[position])) : invalid;
    };
    auto usable = [](std::uint8_t c) { return c < 64; };
    written = 0;
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const std::uint8_t c1 = code(group), c2 = code(group + 1), c3 = code(group + 2), c4 = code(group + 3);
        // After "=" in third place the fourth character is not looked at: "TQ=" decodes to one
        // byte, while "TWE" is unusable.
        const bool groupUsable = usable(c1) && usable(c2) && c3 != invalid && (c3 == padding || c4 != invalid);
        // "T" alone returns true with no bytes written; "=" alone returns false.
        if (!groupUsable) return group != 0 || usable(c1);
        out[written++] = static_cast<std::uint8_t>((c1 << 2) + (c2 >> 4));
        // Padding ends the group, not the text: "TQ==TQ==" gives two bytes.
        if (c3 == padding) continue;
        // The cast drops the bits already used: for "TWE=", 22 * 16 + 1 = 353 becomes 97.
        out[written++] = static_cast<std::uint8_t>((c2 << 4) + (c3 >> 2));
        if (c4 != padding) out[written++] = static_cast<std::uint8_t>((c3 << 6) + c4);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> decodeWhole(TemporaryStringView text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(decodedSize(text.size()));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t written = 0;
    // "TWE=T!==" stops after 2 bytes where its groups call for 3, so it is refused. The empty text
    // passes with 0 on both sides and gives an empty vector.
    if (!decode(text, bytes.data(), written) || written != wholeGroupsSize(text)) return std::nullopt;
    bytes.resize(written);
    return bytes;
}

} // namespace HL::base64
