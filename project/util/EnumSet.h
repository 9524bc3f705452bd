#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <type_traits>

namespace HL {

// A set of values of the enumeration E, held as the bits of one unsigned word W: bit e is
// set when the value e is in the set. A value outside 0 .. width-1 has no bit, so it is
// never contained and inserting or erasing it changes nothing.
template <typename E, typename W = std::uint32_t>
class EnumSet {
    static_assert(std::is_unsigned_v<W>, "the word of an EnumSet is unsigned");

public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> values)
    {
        for (E value : values) insert(value);
    }

    static constexpr W bit(E value)
    {
        const auto index = static_cast<long long>(value);
        return index >= 0 && index < std::numeric_limits<W>::digits ? W(1) << index : W(0);
    }

    constexpr EnumSet& insert(E value)
    {
        bits_ |= bit(value);
        return *this;
    }
    constexpr EnumSet& erase(E value)
    {
        bits_ &= ~bit(value);
        return *this;
    }
    constexpr EnumSet& erase(EnumSet other)
    {
        bits_ &= ~other.bits_;
        return *this;
    }
    constexpr EnumSet& operator|=(EnumSet other)
    {
        bits_ |= other.bits_;
        return *this;
    }

    constexpr bool contains(E value) const { return (bits_ & bit(value)) != 0; }
    // True when every value of other is in this set; the empty set is in every set.
    constexpr bool containsAll(EnumSet other) const { return (bits_ | other.bits_) == bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr W bits() const { return bits_; }

    friend constexpr bool operator==(EnumSet, EnumSet) = default;

private:
    W bits_ = 0;
};

} // namespace HL
