/*
 * Turns the red, green and blue of a colour into hue, saturation and value, and logs each
 * conversion.
 */
#include "driver/ColorState.h"

#include <algorithm>
#include <cmath>

#include "util/LogTags.h"

HsvState HsvState::fromColor(ColorState color)
{
    const double r = color.red / 255.0;
    const double g = color.green / 255.0;
    const double b = color.blue / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;

    double hue = 0;
    // Greys have no spread to divide by and keep hue 0.
    if (delta != 0) {
        if (max == r) {
            // Adding 360 keeps the hue positive when blue exceeds green: 255, 0, 255 gives -60 +
            // 360 = 300.
            hue = std::fmod(60 * (g - b) / delta + 360, 360);
        } else if (max == g) {
            hue = std::fmod(60 * (b - r) / delta + 120, 360);
        } else {
            hue = std::fmod(60 * (r - g) / delta + 240, 360);
        }
    }
    const HsvState hsv{hue, max == 0 ? 0 : delta / max, max};
    HL::log(HL::LogLevel::debug, HL::LogTag::hsvState, "r=", int{color.red}, " g=", int{color.green}, " b=",
            int{color.blue}, " ==> hue=", hsv.hue, "° sat=", hsv.saturation, " val=", hsv.value);
    return hsv;
}
