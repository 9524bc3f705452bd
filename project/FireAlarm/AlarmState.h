#pragma once

#include <cstdint>

#include "FireAlarm/AreaState.h"
#include "FireAlarm/ExternalAlarmState.h"
#include "util/StringView.h"

namespace FireAlarm {

// The fire alarm's state. Three families share the steps triggering, triggered,
// untriggering and untriggered: a client's test, a local fire escalated by the areas, and a
// remote fire commanded by the alarm service. none (-1) is no valid state.
enum class AlarmState : int32_t {
    none = -1,
    ready = 0,
    test_triggering = 1,
    test_triggered = 2,
    test_untriggering = 3,
    test_untriggered = 4,
    area_triggered = 5,
    fire_triggering = 6,
    fire_triggered = 7,
    fire_untriggering = 8,
    fire_untriggered = 9,
    remote_wait_trigger = 10,
    remote_triggering = 11,
    remote_triggered = 12,
    remote_wait_untrigger = 13,
    remote_untriggering = 14,
    remote_untriggering_area = 15,
    remote_untriggering_local = 16,
    remote_untriggered = 17,
};

inline constexpr int32_t alarmStateCount = 18;

// The per-state facts below are tables of alarmStateCount + 1 rows indexed by state + 1; a
// value outside -1 .. 17 reads the table's value for none.

// The time-out armed on entering the state, in nanoseconds; -1 for none.
int64_t stateTimeout(AlarmState state);
// The state that follows when every siren has confirmed; none when the state waits for none.
AlarmState sirensDoneState(AlarmState state);
// The status of the "evt.alarm.sirens_triggered" report sent before that move: "activ",
// "deactiv", or the empty text for none.
HL::CStringView sirensDoneReport(AlarmState state);
// The state a client's "ready" leads to; ready for none and any value outside the table.
AlarmState readyTarget(AlarmState state);
// What clients see in the state, given the aggregate state of the areas for the states
// that show the areas; invalid for none and any value outside the table.
ExternalAlarmState clientValue(AlarmState state, AreaState areas);

// The state's name; the empty text for none and any value outside 0 .. 17.
HL::CStringView toString(AlarmState state);
// fire_triggering and fire_triggered.
bool isFireState(AlarmState state);
// The states in which the sirens sound: the triggering and triggered states of the test,
// the local fire and the remote fire.
bool isSoundingState(AlarmState state);
// The client value of an area state: triggered "area", elapsed and confirmed "fire", any
// other value "ready".
ExternalAlarmState coarseStateOfArea(AreaState state);

} // namespace FireAlarm
