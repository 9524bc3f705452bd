#pragma once

#include "util/EnumSet.h"

#include <cstdint>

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
    static constexpr std::uint32_t capacity = 9;

    std::uint32_t count_ = 0;
    HL::EnumSet<RoomProperty> bits_;
    RoomProperty order_[capacity] {};
};
