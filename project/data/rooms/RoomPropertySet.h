#pragma once

#include "util/EnumSet.h"

#include <cstdint>
#include <limits>

// The room values that have an event of their own on the bus, by the ids of those events.
enum class RoomProperty : std::uint8_t {
    temperature = 1,
    presence = 2,
    openState = 3,
    illuminance = 4,
    humidity = 5,
    smoke = 6,
    waterLeakage = 7,
    heatingDesired = 8,
    count, // not a property: one past the last id; a new property goes before it
};

// The room values changed since the room's last notification, each once, in the order of
// their first change.
class RoomPropertySet {
public:
    void insert(RoomProperty property)
    {
        if (count_ >= capacity || bits_.contains(property)) return;
        bits_.insert(property);
        order_[count_++] = property;
    }
    void clear()
    {
        count_ = 0;
        bits_ = {};
    }
    bool empty() const { return count_ == 0; }
    bool contains(RoomProperty property) const { return bits_.contains(property); }
    const RoomProperty* begin() const { return order_; }
    const RoomProperty* end() const { return order_ + count_; }

private:
    using Bits = HL::EnumSet<RoomProperty>;

    // Room for every property once: the ids run from 1 to the one before count.
    static constexpr std::uint32_t capacity = static_cast<std::uint32_t>(RoomProperty::count) - 1;
    // A property whose id had no bit would never be found in the set: inserted again at each
    // change, it would fill the set and crowd out the others.
    static_assert(static_cast<int>(RoomProperty::count) <= std::numeric_limits<decltype(Bits().bits())>::digits,
                  "a room property id has no bit in the set");

    std::uint32_t count_ = 0;
    Bits bits_;
    RoomProperty order_[capacity] {};
};
