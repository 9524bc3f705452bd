#pragma once

#include <cstdint>

#include "util/StringView.h"

namespace HL {

enum class SirenMode : int8_t {
    On = 0,
    Fire = 1,
    Leak = 2,
    CO = 3,
    Gas = 4,
    None = -1, // only ever the result of a failed parse
};

SirenMode parseSirenMode(TemporaryStringView name);
// The mode is read as an unsigned byte: the name for 0 to 4, else the empty text.
CStringView toString(SirenMode mode);

} // namespace HL
