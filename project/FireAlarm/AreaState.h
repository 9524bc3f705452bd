#pragma once

#include <cstdint>

#include "util/StringView.h"

namespace FireAlarm {

// The alarm state of one area. No area entry is ever left dismissed: dismissing resets the
// area to ready; the value exists because clients ask for it.
enum class AreaState : int32_t {
    ready = 0,
    triggered = 1,
    elapsed = 2,
    dismissed = 3,
    confirmed = 4,
};

inline constexpr int32_t areaStateCount = 5;

// The state's name; the empty text for a value outside the table.
HL::CStringView toString(AreaState state);

} // namespace FireAlarm
