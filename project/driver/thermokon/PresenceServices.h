#pragma once

#include "enocean/ServiceEntry.h"

// The services of the motion sensors: presence, then the light level of those that measure it.
namespace PresenceServices {

inline constexpr HL::CStringLiteralView presenceProperty = "presence";

inline constexpr HL::StringView presenceTypes[] = {HL::CStringLiteralView("evt.presence.report")};
inline constexpr HL::StringView luminanceTypes[] = {HL::CStringLiteralView("evt.sensor.report")};
inline constexpr ServiceEntry services[] = {
    {HL::CStringLiteralView("sensor_presence"), {presenceTypes, 1}},
    {HL::CStringLiteralView("sensor_lumin"), {luminanceTypes, 1}},
};

} // namespace PresenceServices
