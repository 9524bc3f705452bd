#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/StringView.h"

// Warm white to blue index the five components of a colour state.
enum class ColorComponent : uint32_t {
    WarmW = 0,
    ColdW = 1,
    Red = 2,
    Green = 3,
    Blue = 4,
    Hue = 5,
    Saturation = 6,
    Value = 7,
    None = 8, // only ever the result of a failed lookup
};

ColorComponent parseColorComponent(HL::TemporaryStringView name);

// The mask (bit n for component n) of a list of component names; unknown names are dropped.
uint32_t parseColorComponentMask(const std::vector<std::string>& names);
