#pragma once

#include <cstdint>

// A colour as the drivers take and report it: warm white, cold white, red, green, blue.
struct ColorState {
    uint8_t warmW = 0;
    uint8_t coldW = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const ColorState& other) const = default;
};

// Hue in degrees (0 <= hue < 360), saturation and value from 0 to 1.
struct HsvState {
    double hue;
    double saturation;
    double value;

    // Reads only red, green and blue.
    static HsvState fromColor(ColorState color);
};
