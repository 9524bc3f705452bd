#include "FireAlarm/AlarmState.h"

#include <array>

namespace FireAlarm {

namespace {

constexpr std::size_t rows = alarmStateCount + 1;

// The row of a state, or the row of none (0) for any value outside -1 .. 17.
constexpr std::size_t rowOf(AlarmState state)
{
    const uint32_t row = static_cast<uint32_t>(state) + 1u;
    return row < rows ? row : 0;
}

constexpr int64_t minutes = 60LL * 1000000000LL;
constexpr int64_t hours = 60 * minutes;

using S = AlarmState;

// One row per state, none first.
struct StateFacts {
    const char* name;
    int64_t timeout;
    AlarmState sirensDone;
    const char* sirensDoneReport;
    // A client value, or fromAreas.
    int8_t clientValue;
    AlarmState readyTarget;
};

constexpr int8_t fromAreas = -2;
constexpr int8_t invalid = static_cast<int8_t>(ExternalAlarmState::invalid);
constexpr int8_t test = static_cast<int8_t>(ExternalAlarmState::test);
constexpr int8_t area = static_cast<int8_t>(ExternalAlarmState::area);
constexpr int8_t fire = static_cast<int8_t>(ExternalAlarmState::fire);

constexpr std::array<StateFacts, rows> facts{{
    {"", -1, S::none, "", invalid, S::ready},
    {"ready", -1, S::none, "", fromAreas, S::ready},
    {"test_triggering", 30 * minutes, S::test_triggered, "", test, S::test_untriggering},
    {"test_triggered", 3 * hours, S::none, "", test, S::test_untriggering},
    {"test_untriggering", 30 * minutes, S::test_untriggered, "", fromAreas, S::test_untriggering},
    {"test_untriggered", -1, S::none, "", fromAreas, S::ready},
    {"area_triggered", 3 * hours, S::none, "", area, S::ready},
    {"fire_triggering", 30 * minutes, S::fire_triggered, "activ", fire, S::fire_untriggering},
    {"fire_triggered", 3 * hours, S::none, "", fire, S::fire_untriggering},
    {"fire_untriggering", 30 * minutes, S::fire_untriggered, "deactiv", fromAreas, S::fire_untriggering},
    {"fire_untriggered", -1, S::none, "", fromAreas, S::ready},
    {"remote_wait_trigger", 5 * minutes, S::none, "", fire, S::ready},
    {"remote_triggering", 30 * minutes, S::remote_triggered, "activ", fire, S::remote_untriggering_local},
    {"remote_triggered", 3 * hours, S::none, "", fire, S::remote_untriggering_local},
    {"remote_wait_untrigger", 5 * minutes, S::none, "", fromAreas, S::remote_untriggering_local},
    {"remote_untriggering", 30 * minutes, S::remote_untriggered, "deactiv", fromAreas, S::remote_untriggering},
    {"remote_untriggering_area", 30 * minutes, S::none, "", fromAreas, S::remote_untriggering_local},
    {"remote_untriggering_local", 30 * minutes, S::remote_untriggered, "deactiv", fromAreas,
     S::remote_untriggering_local},
    {"remote_untriggered", -1, S::none, "", fromAreas, S::ready},
}};

constexpr const StateFacts& factsOf(AlarmState state)
{
    return facts[rowOf(state)];
}

// By area state: ready, triggered, elapsed, dismissed, confirmed.
constexpr std::array<ExternalAlarmState, areaStateCount> coarseStates{
    ExternalAlarmState::ready, ExternalAlarmState::area, ExternalAlarmState::fire, ExternalAlarmState::ready,
    ExternalAlarmState::fire};

constexpr std::array<const char*, 4> externalNames{"ready", "test", "area", "fire"};
constexpr std::array<const char*, areaStateCount> areaNames{"ready", "triggered", "elapsed", "dismissed", "confirmed"};

} // namespace

int64_t stateTimeout(AlarmState state)
{
    return factsOf(state).timeout;
}

AlarmState sirensDoneState(AlarmState state)
{
    return factsOf(state).sirensDone;
}

HL::CStringView sirensDoneReport(AlarmState state)
{
    return HL::CStringView(factsOf(state).sirensDoneReport);
}

AlarmState readyTarget(AlarmState state)
{
    return factsOf(state).readyTarget;
}

ExternalAlarmState clientValue(AlarmState state, AreaState areas)
{
    const int8_t value = factsOf(state).clientValue;
    return value == fromAreas ? coarseStateOfArea(areas) : static_cast<ExternalAlarmState>(value);
}

HL::CStringView toString(AlarmState state)
{
    return HL::CStringView(factsOf(state).name);
}

bool isFireState(AlarmState state)
{
    return state == S::fire_triggering || state == S::fire_triggered;
}

bool isSoundingState(AlarmState state)
{
    switch (state) {
    case S::test_triggering:
    case S::test_triggered:
    case S::fire_triggering:
    case S::fire_triggered:
    case S::remote_triggering:
    case S::remote_triggered:
        return true;
    default:
        return false;
    }
}

ExternalAlarmState coarseStateOfArea(AreaState state)
{
    const auto index = static_cast<uint32_t>(state);
    return index < coarseStates.size() ? coarseStates[index] : ExternalAlarmState::ready;
}

HL::CStringView toString(ExternalAlarmState state)
{
    const auto index = static_cast<uint32_t>(state);
    return HL::CStringView(index < externalNames.size() ? externalNames[index] : "");
}

HL::CStringView toString(AreaState state)
{
    const auto index = static_cast<uint32_t>(state);
    return HL::CStringView(index < areaNames.size() ? areaNames[index] : "");
}

} // namespace FireAlarm
