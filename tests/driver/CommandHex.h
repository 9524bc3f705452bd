// A four-byte actuator telegram as the tests spell it: "0A 1B 2C 3D".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex(const std::array<std::uint8_t, 4>& bytes)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}
