#pragma once

#include "enocean/ServiceEntry.h"
#include "property/CapabilitySet.h"

namespace EnOcean {
class Driver;
}

// What the radio relay switches share: their bus services and capabilities, and the
// recording of a state that the switch reported.
namespace SwitchReports {

inline constexpr HL::StringView switchTypes[] = {HL::CStringLiteralView("cmd.binary.set"),
                                                 HL::CStringLiteralView("evt.binary.report")};
inline constexpr HL::StringView meterTypes[] = {HL::CStringLiteralView("evt.meter.report")};
// The switch service, then the meter service of a metered switch.
inline constexpr ServiceEntry services[] = {{HL::CStringLiteralView("out_bin_switch"), {switchTypes, 2}},
                                            {HL::CStringLiteralView("meter_elec"), {meterTypes, 1}}};
inline constexpr CapabilitySet switchCapabilities{Capability::powerSwitch};
inline constexpr CapabilitySet meteredCapabilities{Capability::powerSwitch, Capability::wattage};

inline constexpr double noWattage = -10000.0;

// A reported relay state: stored as "power" when it changed, reported to the device and
// published every time. A changed state of a metered switch (`wattage` given) also sets its
// power, unknown when on and 0 W when off, reported in the same change notification.
void recordPowerState(EnOcean::Driver& driver, bool on, bool& powerOn, double* wattage);

} // namespace SwitchReports
