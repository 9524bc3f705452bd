#pragma once

#include <cstdint>

#include "util/StringView.h"

enum class HouseModeName : uint8_t {
    home = 0,
    away = 1,
    sleep = 2,
    vacation = 3,
    none = 4, // not one of the four
};

HouseModeName parseHouseModeName(HL::TemporaryStringView name);
