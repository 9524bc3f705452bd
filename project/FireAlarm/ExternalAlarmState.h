#pragma once

#include <cstdint>

#include "util/StringView.h"

namespace FireAlarm {

// The coarse alarm state that clients see and set; invalid stands for no client value.
enum class ExternalAlarmState : int32_t {
    invalid = -1,
    ready = 0,
    test = 1,
    area = 2,
    fire = 3,
};

// The state's name; the empty text for a value outside 0 .. 3.
HL::CStringView toString(ExternalAlarmState state);

} // namespace FireAlarm
