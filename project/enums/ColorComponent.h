#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/StringView.h"

// Warm white to blue index the five components of a colour state.
enum class ColorComponent : uint32_t {
    warmW = 0,
    coldW = 1,
    red = 2,
    green = 3,
    blue = 4,
    hue = 5,
    saturation = 6,
    value = 7,
    none = 8, // only ever the result of a failed lookup
};

ColorComponent parseColorComponent(HL::TemporaryStringView name);

// The mask (bit n for component n) of a list of component names; unknown names are dropped.
uint32_t parseColorComponentMask(const std::vector<std::string>& names);
