#pragma once

#include "enums/HouseModeName.h"
#include "util/StringView.h"

#include <cstdint>

// The code of the current house mode, as the data store keeps it and the event hub carries it.
enum class HouseModeCode : int32_t {
    home = 0,
    away = 1,
    sleep = 2,
    vacation = 3,
    none = 4,
};

// Exact, case-sensitive: "Home" and "" are none.
inline HouseModeCode houseModeCodeOf(HL::TemporaryStringView name)
{
    return static_cast<HouseModeCode>(parseHouseModeName(name));
}
