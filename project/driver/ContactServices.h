#pragma once

#include "enocean/ServiceEntry.h"
#include "property/CapabilitySet.h"

// What both open/closed sensors offer: one contact service and the open/closed capability.
namespace ContactServices {

inline constexpr HL::StringView reportTypes[] = {HL::CStringLiteralView("evt.open.report")};
inline constexpr ServiceEntry services[] = {{HL::CStringLiteralView("sensor_contact"), {reportTypes, 1}}};
inline constexpr CapabilitySet capabilities{Capability::openState};

} // namespace ContactServices
