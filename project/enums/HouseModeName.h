#pragma once

#include <cstdint>

#include "util/StringView.h"

enum class HouseModeName : uint8_t {
    Home = 0,
    Away = 1,
    Sleep = 2,
    Vacation = 3,
    None = 4, // not one of the four
};

HouseModeName parseHouseModeName(HL::TemporaryStringView name);
