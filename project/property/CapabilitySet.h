#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "property/Capability.h"

// The capabilities a driver offers, in the order the driver added them. The mask has
// exactly the bits of the listed items; no item is held twice.
class CapabilitySet {
public:
    // One bit per capability number; whoever passes a mask on takes this type.
    using Mask = uint32_t;
    static constexpr uint32_t capacity = std::numeric_limits<Mask>::digits;

    // A capability numbered past the mask's bits could never be contained. Numbering one 32
    // while the mask has 32 bits (`newCapability = 32,` before `count`) stops the build here:
    // widen the mask first.
    static_assert(static_cast<std::size_t>(Capability::count) <= capacity,
                  "a capability number has no bit in the capability mask");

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

    constexpr Mask mask() const { return mask_; }
    constexpr uint32_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const Capability* begin() const { return items_; }
    constexpr const Capability* end() const { return items_ + count_; }

    // Every named capability has its bit; a number cast from outside the mask's width has
    // none, and so is never contained.
    static constexpr Mask bit(Capability capability)
    {
        const auto value = static_cast<uint32_t>(capability);
        return value < capacity ? Mask{1} << value : 0;
    }

private:
    uint32_t count_ = 0;
    Mask mask_ = 0;
    Capability items_[capacity] = {};
};
