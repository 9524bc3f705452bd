#pragma once

#include <cstdint>

#include "util/StringView.h"

namespace HL {

enum class SirenMode : int8_t {
    on = 0,
    fire = 1,
    leak = 2,
    co = 3,
    gas = 4,
    count = 5, // not a mode: the number of named values
    none = -1, // only ever the result of a failed parse
};

SirenMode parseSirenMode(TemporaryStringView name);
// The mode is read as an unsigned byte: the name for 0 to 4, else the empty text.
CStringView toString(SirenMode mode);

} // namespace HL
