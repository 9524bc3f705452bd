#pragma once

#include <cstdint>
#include <limits>

#include "property/Property.h"

namespace HL {

// A set of device properties in insertion order, or "all" of them (a request said so;
// the item list is then normally empty).
class PropertySet {
public:
    // One bit per property number, for contains() and the masks that callers combine.
    using Mask = uint32_t;
    static constexpr uint32_t maskBits = std::numeric_limits<Mask>::digits;

    // A property numbered past the mask's bits would never be contained: added again at each
    // call, it would fill the set with copies. Widen the mask before propertyCount passes it.
    static_assert(propertyCount <= maskBits, "a property number has no bit in the property mask");

    constexpr PropertySet() = default;

    // Ignores a value at or past propertyCount (no property) and a value already held.
    constexpr void add(Property property)
    {
        if (static_cast<uint16_t>(property) >= propertyCount) return;
        insert(property);
    }

    constexpr void insert(Property property)
    {
        if (count_ >= propertyCount || contains(property)) return;
        mask_ |= bit(property);
        items_[count_++] = property;
    }

    constexpr bool contains(Property property) const { return (mask_ & bit(property)) != 0; }

    // Empties the items; the "all" flag keeps its value.
    constexpr void clear()
    {
        count_ = 0;
        mask_ = 0;
    }

    constexpr bool isAll() const { return all_; }
    constexpr void setAll() { all_ = true; }

    constexpr Mask mask() const { return mask_; }
    constexpr uint32_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const Property* begin() const { return items_; }
    constexpr const Property* end() const { return items_ + count_; }

    // A number cast from outside the mask's width has no bit, and so is never contained.
    static constexpr Mask bit(Property property)
    {
        const auto value = static_cast<uint32_t>(property);
        return value < maskBits ? Mask{1} << value : 0;
    }

private:
    uint32_t count_ = 0;
    Mask mask_ = 0;
    Property items_[propertyCount] = {};
    bool all_ = false;
};

} // namespace HL
