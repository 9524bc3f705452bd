#pragma once

#include <cstdint>
#include <optional>

#include "util/EnumSet.h"
#include "util/StringView.h"

namespace FireAlarm {

// The alarm kinds a fire, heat or gas detector reports; their names are the event names
// of the reports.
enum class AlarmKind : int32_t {
    smoke = 0,     // "alarm_fire"
    temp_rise = 1, // "alarm_heat"
    overheat = 2,  // "alarm_heat"
    CO = 3,        // "alarm_gas"
};

using AlarmKinds = HL::EnumSet<AlarmKind>;

// "smoke", "temp_rise", "overheat", "CO"; the empty text outside the table.
HL::CStringView toString(AlarmKind kind);
// Every kind the service reports ({smoke} for "alarm_fire", ...); empty for any other
// service. Names are compared without regard to case.
AlarmKinds kindsOfService(HL::TemporaryStringView serviceName);
// The kind the service reports under the event name, or none.
std::optional<AlarmKind> kindOfEvent(HL::TemporaryStringView serviceName, HL::TemporaryStringView event);

} // namespace FireAlarm
