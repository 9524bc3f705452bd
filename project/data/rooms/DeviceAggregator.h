#pragma once

#include "data/rooms/DeviceSet.h"
#include "data/device.h"

#include <cstddef>

// The room values made of the readings of a set of devices. A device answers when its
// driver is learned, implements the reading and the value is in range; the others are
// left out.
namespace DeviceAggregator {

template <typename T>
using Reading = bool (Device::*)(T&) const;

// 1 when a member answers true, 0 when members answer and none true, -1 when none answers.
inline int anyTrue(const DeviceSet& devices, Reading<bool> reading)
{
    int result = -1;
    for (const auto& device : devices) {
        bool value = false;
        if (!((*device).*reading)(value)) continue;
        if (value) return 1;
        result = 0;
    }
    return result;
}

// The mean of the answers, -10000 when none answers; an integer mean truncates. The answers
// are summed in the set's order, as they come.
template <typename T>
T average(const DeviceSet& devices, Reading<T> reading)
{
    T sum{};
    std::size_t answers = 0;
    for (const auto& device : devices) {
        T value{};
        if (!((*device).*reading)(value)) continue;
        sum += value;
        ++answers;
    }
    if (answers == 0) return T(-10000);
    return sum / static_cast<T>(answers);
}

} // namespace DeviceAggregator
