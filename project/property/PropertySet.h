#pragma once

#include <cstdint>

#include "property/Property.h"

namespace HL {

// A set of device properties in insertion order, or "all" of them (a request said so;
// the item list is then normally empty).
class PropertySet {
public:
    constexpr PropertySet() = default;

    // Ignores a value above 27 and a value already held.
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

    constexpr uint32_t mask() const { return mask_; }
    constexpr uint32_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const Property* begin() const { return items_; }
    constexpr const Property* end() const { return items_ + count_; }

    static constexpr uint32_t bit(Property property)
    {
        const auto value = static_cast<uint32_t>(property);
        return value < 32 ? uint32_t{1} << value : 0;
    }

private:
    uint32_t count_ = 0;
    uint32_t mask_ = 0;
    Property items_[propertyCount] = {};
    bool all_ = false;
};

} // namespace HL
