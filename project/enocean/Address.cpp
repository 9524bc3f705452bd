/*
 * Converts radio IDs to and from text and compares them by the 128-ID blocks of the gateway base
 * range.
 */
#include "enocean/Address.h"

#include <cstdio>

namespace EnOcean {

namespace {

// One pair of characters as scanf's "%02x" reads it: blanks first, then up to two hex digits.
std::uint8_t parsePair(const char* pair)
{
    const char text[3] = {pair[0], pair[1], '\0'};
    unsigned value = 0;
    return std::sscanf(text, "%02x", &value) == 1 ? std::uint8_t(value) : 0;
}

} // namespace

std::string Address::toString(Address address)
{
    char text[9];
    const auto& b = address.bytes();
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return text;
}

Address Address::parse(HL::TemporaryStringView text)
{
    std::uint8_t bytes[4] = {};
    // A pair needs both its characters: a text of 7 gives three bytes, and the fourth stays 0.
    for (std::size_t i = 0; i < 4 && 2 * i + 1 < text.size(); ++i) bytes[i] = parsePair(text.data() + 2 * i);
    return fromBytes(bytes);
}

bool Address::matches(Address a, Address b)
{
    if (a == b) return true;
    if (!isInBaseRange(a) && !isInBaseRange(b)) return false;
    // 0xFF800005 and 0xFF80007F both mask to 0xFF800000 and match; 0xFF800080 begins the next
    // block and does not.
    return (a.value() & baseBlockMask) == (b.value() & baseBlockMask);
}

Address baseIdSenderAddress(Address id)
{
    // For 0xFF800085 the block starts at 0xFF800080, so the result is 0xFF800081.
    return isInBaseRange(id) ? Address((id.value() & baseBlockMask) + 1) : Address();
}

} // namespace EnOcean
