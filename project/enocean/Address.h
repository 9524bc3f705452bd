#pragma once

#include "util/StringView.h"

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace EnOcean {

// A 32-bit EnOcean radio ID, kept as its four bytes in the order they go on the air, so that
// it is copied into and out of frames unchanged. Its numeric value is the big-endian reading
// of those bytes; ranges and sums are taken on that value. 0 means no address, 0xFFFFFFFF
// all senders.
class Address {
public:
    static constexpr std::uint32_t none = 0;
    static constexpr std::uint32_t allSenders = 0xFFFFFFFFu;

    constexpr Address() = default;
    // From the numeric value, so that constants and stored numbers read naturally.
    constexpr Address(std::uint32_t value)
        : bytes_{std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)}
    {
    }
    static constexpr Address fromBytes(const std::uint8_t* bytes)
    {
        Address address;
        for (std::size_t i = 0; i < 4; ++i) address.bytes_[i] = bytes[i];
        return address;
    }

    constexpr std::uint32_t value() const
    {
        return std::uint32_t(bytes_[0]) << 24 | std::uint32_t(bytes_[1]) << 16 | std::uint32_t(bytes_[2]) << 8 | bytes_[3];
    }
    constexpr const std::array<std::uint8_t, 4>& bytes() const { return bytes_; }
    constexpr bool isNone() const { return value() == none; }
    // Whether the ID can be a device's own: 0 (none) and 0xFFFFFFFF (all senders) never are,
    // so no telegram from them is acted on and no device takes them.
    constexpr bool isDeviceId() const { return value() != none && value() != allSenders; }

    // Byte-wise in air order, which is the order of the numeric values.
    friend constexpr auto operator<=>(const Address&, const Address&) = default;

    // 8 upper-case hexadecimal digits, one pair per byte in air order: FF800005.
    static std::string toString(Address address);
    // The inverse for an 8-character text: each pair of characters read as one hexadecimal
    // number of at most two digits (either case, leading blanks skipped); a pair that does not
    // read as a number gives the byte 0. Callers check the length; nothing else is validated.
    static Address parse(HL::TemporaryStringView text);
    // Whether a telegram from `b` concerns the device `a`: the same ID, or two IDs of the
    // gateway base range that lie in one block of 128.
    static bool matches(Address a, Address b);

private:
    std::array<std::uint8_t, 4> bytes_{};
};

// The numeric range of gateway base IDs; its IDs come in blocks of 128 starting at a multiple of 128.
inline constexpr std::uint32_t baseRangeFirst = 0xFF800000u;
inline constexpr std::uint32_t baseRangeLast = 0xFFFFFFFEu;
inline constexpr std::uint32_t baseBlockMask = ~std::uint32_t(0x7F);

constexpr bool isInBaseRange(Address address)
{
    return address.value() >= baseRangeFirst && address.value() <= baseRangeLast;
}

// The second ID of the 128-ID block of a base-range ID; 0 for any other ID.
Address baseIdSenderAddress(Address id);

} // namespace EnOcean
