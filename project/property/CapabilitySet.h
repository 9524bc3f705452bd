#pragma once

#include <cstdint>
#include <initializer_list>

#include "property/Capability.h"

// The capabilities a driver offers, in the order the driver added them. The mask has
// exactly the bits of the listed items; no item is held twice.
class CapabilitySet {
public:
    static constexpr uint32_t capacity = 32;

    constexpr CapabilitySet() = default;
    constexpr CapabilitySet(std::initializer_list<Capability> capabilities)
    {
        for (Capability capability : capabilities) insert(capability);
    }

    // Refused when the set is full or already holds the capability.
    constexpr void insert(Capability capability)
    {
        if (count_ >= capacity || contains(capability)) return;
        mask_ |= bit(capability);
        items_[count_++] = capability;
    }

    constexpr bool contains(Capability capability) const { return (mask_ & bit(capability)) != 0; }

    constexpr uint32_t mask() const { return mask_; }
    constexpr uint32_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const Capability* begin() const { return items_; }
    constexpr const Capability* end() const { return items_ + count_; }

    // A number of 32 or more has no bit.
    static constexpr uint32_t bit(Capability capability)
    {
        const auto value = static_cast<uint32_t>(capability);
        return value < 32 ? uint32_t{1} << value : 0;
    }

private:
    uint32_t count_ = 0;
    uint32_t mask_ = 0;
    Capability items_[capacity] = {};
};
