/*
 * Ties each alarm kind to its event name and service through one table whose row index is the enum
 * value. Lookups by kind index the table directly, while lookups by text scan it and cast the
 * index back, so the rows must keep the enum's order.
 */
#include "FireAlarm/AlarmKind.h"

#include <array>

namespace FireAlarm {

namespace {

struct KindRow {
    const char* name;
    const char* service;
};

// By kind.
constexpr std::array<KindRow, 4> kinds{{
    {"smoke", "alarm_fire"},
    {"temp_rise", "alarm_heat"},
    {"overheat", "alarm_heat"},
    {"CO", "alarm_gas"},
}};

} // namespace

HL::CStringView toString(AlarmKind kind)
{
    // A negative kind turns into a large unsigned index, so one comparison rejects both ends.
    const auto index = static_cast<uint32_t>(kind);
    return HL::CStringView(index < kinds.size() ? kinds[index].name : "");
}

AlarmKinds kindsOfService(HL::TemporaryStringView serviceName)
{
    AlarmKinds found;
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        // "alarm_heat" matches rows 1 and 2, giving {temp_rise, overheat}.
        if (HL::equalsIgnoreCase(serviceName, kinds[index].service)) found.insert(static_cast<AlarmKind>(index));
    }
    return found;
}

std::optional<AlarmKind> kindOfEvent(HL::TemporaryStringView serviceName, HL::TemporaryStringView event)
{
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        if (HL::equalsIgnoreCase(serviceName, kinds[index].service) && HL::equalsIgnoreCase(event, kinds[index].name))
            return static_cast<AlarmKind>(index);
    }
    return std::nullopt;
}

} // namespace FireAlarm
