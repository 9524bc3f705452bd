#pragma once

#include <cstdint>

// The aggregated values of a room, by the ids its change events use.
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

// The room values changed in one batch, each once, in the order they changed.
class RoomPropertySet {
public:
    void add(RoomProperty property)
    {
        for (std::uint8_t i = 0; i < count_; ++i) {
            if (properties_[i] == property)
                return;
        }
        properties_[count_++] = property;
    }
    void clear() { count_ = 0; }
    bool empty() const { return count_ == 0; }
    const RoomProperty* begin() const { return properties_; }
    const RoomProperty* end() const { return properties_ + count_; }

private:
    RoomProperty properties_[8] {};
    std::uint8_t count_ = 0;
};
