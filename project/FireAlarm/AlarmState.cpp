/*
 * Answers every per-state question of the fire alarm from constant tables: time-out, follow-up
 * state, report, client value and name. Nothing here holds or changes a state; callers pass one in
 * and act on the answer. Lookups go by row position, so each table's order is checked at compile
 * time, and a value without a row gets a neutral result instead of a read past the end. Where a
 * state leaves the client value open, it is taken from the aggregate state of the areas.
 */
#include "FireAlarm/AlarmState.h"

#include <array>

#include "util/KeyedRows.h"

namespace FireAlarm {

namespace {

constexpr std::size_t rows = alarmStateCount + 1;

// The row of a state, or the row of none (0) for any value outside -1 .. 17.
constexpr std::size_t stateRowOf(AlarmState state)
{
    // The unsigned sum wraps: none (-1) gives row 0 and 17 gives row 18, the last. 18 gives 19 and
    // -2 gives the largest uint32_t, both past the table, so they fall back to row 0.
    const uint32_t row = static_cast<uint32_t>(state) + 1u;
    return row < rows ? row : 0;
}

// In nanoseconds and 64 bits wide: even 5 minutes, 300000000000, would overflow an int32_t.
constexpr int64_t minutes = 60LL * 1000000000LL;
constexpr int64_t hours = 60 * minutes;

using S = AlarmState;

// One row per state, none first: row i holds the state i - 1.
struct StateFacts {
    AlarmState state;
    const char* name;
    int64_t timeout;
    // Set for the triggering and untriggering steps that wait for the sirens; none elsewhere, as
    // in remote_untriggering_area.
    AlarmState sirensDone;
    const char* sirensDoneReport;
    // A client value, or fromAreas.
    int8_t clientValue;
    // A state already on its way back names itself, so a repeated "ready" does not move it. For
    // example, fire_untriggering stays fire_untriggering.
    AlarmState readyTarget;
};

// Marks rows whose client value depends on the areas. It must differ from every ExternalAlarmState
// value, or clientValue() would take a fixed value for this mark.
constexpr int8_t fromAreas = -2;
constexpr int8_t invalid = static_cast<int8_t>(ExternalAlarmState::invalid);
constexpr int8_t test = static_cast<int8_t>(ExternalAlarmState::test);
constexpr int8_t area = static_cast<int8_t>(ExternalAlarmState::area);
constexpr int8_t fire = static_cast<int8_t>(ExternalAlarmState::fire);

// A local fire reads through the rows like this: fire_triggering has 30 minutes and moves to
// fire_triggered with the report "activ" once the sirens are done. A client's "ready" then leads
// to fire_untriggering, which ends in fire_untriggered with "deactiv", and from there "ready"
// leads to ready.
constexpr std::array<StateFacts, rows> facts{{
    {S::none, "", -1, S::none, "", invalid, S::ready},
    {S::ready, "ready", -1, S::none, "", fromAreas, S::ready},
    {S::test_triggering, "test_triggering", 30 * minutes, S::test_triggered, "", test, S::test_untriggering},
    {S::test_triggered, "test_triggered", 3 * hours, S::none, "", test, S::test_untriggering},
    {S::test_untriggering, "test_untriggering", 30 * minutes, S::test_untriggered, "", fromAreas,
     S::test_untriggering},
    {S::test_untriggered, "test_untriggered", -1, S::none, "", fromAreas, S::ready},
    {S::area_triggered, "area_triggered", 3 * hours, S::none, "", area, S::ready},
    {S::fire_triggering, "fire_triggering", 30 * minutes, S::fire_triggered, "activ", fire, S::fire_untriggering},
    {S::fire_triggered, "fire_triggered", 3 * hours, S::none, "", fire, S::fire_untriggering},
    {S::fire_untriggering, "fire_untriggering", 30 * minutes, S::fire_untriggered, "deactiv", fromAreas,
     S::fire_untriggering},
    {S::fire_untriggered, "fire_untriggered", -1, S::none, "", fromAreas, S::ready},
    {S::remote_wait_trigger, "remote_wait_trigger", 5 * minutes, S::none, "", fire, S::ready},
    {S::remote_triggering, "remote_triggering", 30 * minutes, S::remote_triggered, "activ", fire,
     S::remote_untriggering_local},
    {S::remote_triggered, "remote_triggered", 3 * hours, S::none, "", fire, S::remote_untriggering_local},
    {S::remote_wait_untrigger, "remote_wait_untrigger", 5 * minutes, S::none, "", fromAreas,
     S::remote_untriggering_local},
    {S::remote_untriggering, "remote_untriggering", 30 * minutes, S::remote_untriggered, "deactiv", fromAreas,
     S::remote_untriggering},
    {S::remote_untriggering_area, "remote_untriggering_area", 30 * minutes, S::none, "", fromAreas,
     S::remote_untriggering_local},
    {S::remote_untriggering_local, "remote_untriggering_local", 30 * minutes, S::remote_untriggered, "deactiv",
     fromAreas, S::remote_untriggering_local},
    {S::remote_untriggered, "remote_untriggered", -1, S::none, "", fromAreas, S::ready},
}};
// The lookup never compares row.state, so a misplaced row would silently give another state's
// facts. This stops the build instead; a new state needs its row at state + 1 and a higher
// alarmStateCount.
static_assert(HL::rowsFollowKeys(facts, [](const StateFacts& row) { return static_cast<int32_t>(row.state) + 1; },
                                 rows));

constexpr const StateFacts& factsOf(AlarmState state)
{
    return facts[stateRowOf(state)];
}

// The client value of each area state.
struct CoarseState {
    AreaState area;
    ExternalAlarmState client;
};
constexpr std::array<CoarseState, areaStateCount> coarseStates{{
    {AreaState::ready, ExternalAlarmState::ready},
    {AreaState::triggered, ExternalAlarmState::area},
    {AreaState::elapsed, ExternalAlarmState::fire},
    {AreaState::dismissed, ExternalAlarmState::ready},
    {AreaState::confirmed, ExternalAlarmState::fire},
}};
static_assert(HL::rowsFollowKeys(coarseStates, [](const CoarseState& row) { return row.area; }, areaStateCount));

// The names are the clients' texts.
struct ExternalName {
    ExternalAlarmState state;
    const char* name;
};
constexpr std::array<ExternalName, 4> externalNames{{
    {ExternalAlarmState::ready, "ready"},
    {ExternalAlarmState::test, "test"},
    {ExternalAlarmState::area, "area"},
    {ExternalAlarmState::fire, "fire"},
}};
static_assert(HL::rowsFollowKeys(externalNames, [](const ExternalName& row) { return row.state; },
                                 externalNames.size()));

struct AreaName {
    AreaState state;
    const char* name;
};
constexpr std::array<AreaName, areaStateCount> areaNames{{
    {AreaState::ready, "ready"},
    {AreaState::triggered, "triggered"},
    {AreaState::elapsed, "elapsed"},
    {AreaState::dismissed, "dismissed"},
    {AreaState::confirmed, "confirmed"},
}};
static_assert(HL::rowsFollowKeys(areaNames, [](const AreaName& row) { return row.state; }, areaStateCount));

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
    // With the areas elapsed, fire_untriggering still shows "fire", and with the areas ready it
    // shows "ready". test_triggering shows "test" whatever the areas say.
    return value == fromAreas ? coarseStateOfArea(areas) : static_cast<ExternalAlarmState>(value);
}

HL::CStringView toString(AlarmState state)
{
    return HL::CStringView(factsOf(state).name);
}

bool isFireState(AlarmState state)
{
    // Local fire only: remote_triggering and remote_triggered give false although clients see
    // "fire" in them too.
    return state == S::fire_triggering || state == S::fire_triggered;
}

bool isSoundingState(AlarmState state)
{
    // The wait and untriggering states count as silent, and so does area_triggered. Any state
    // added to the enum is silent until it is listed here.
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
    // An index without a row shows as "ready", not as invalid.
    return index < coarseStates.size() ? coarseStates[index].client : ExternalAlarmState::ready;
}

HL::CStringView toString(ExternalAlarmState state)
{
    const auto index = static_cast<uint32_t>(state);
    return HL::CStringView(index < externalNames.size() ? externalNames[index].name : "");
}

HL::CStringView toString(AreaState state)
{
    const auto index = static_cast<uint32_t>(state);
    return HL::CStringView(index < areaNames.size() ? areaNames[index].name : "");
}

} // namespace FireAlarm
