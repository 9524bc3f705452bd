/*
 * Holds the lookups of alarm states, area states and alarm kinds to literal expectations, so a
 * changed name, time limit or follow-up state has to be changed here too. One constant table has a
 * row per alarm state; one test runs the lookups over it, and another walks it again to collect
 * the fire and sounding states. The other tests use values of their own, among them integers cast
 * to values outside the enumerations, which must give neutral results. The tests share nothing but
 * that table, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "FireAlarm/AlarmKind.h"
#include "FireAlarm/AlarmState.h"

using namespace FireAlarm;

namespace {

// Time limits are in nanoseconds: 30 * minutes is 1,800,000,000,000, which needs the 64-bit
// arithmetic the LL suffixes give.
constexpr int64_t minutes = 60LL * 1000000000LL;
constexpr int64_t hours = 60 * minutes;

// What the lookups must return for one state. A timeout of -1 is also what a value outside the
// table gives, and S::none in sirensDone means no state follows there. A report text appears only
// in rows that have such a following state.
struct StateRow {
    AlarmState state;
    const char* name;
    int64_t timeout;
    AlarmState sirensDone;
    const char* report;
    ExternalAlarmState client; // invalid where the client value comes from the areas
    AlarmState readyTarget;
};

using S = AlarmState;
using E = ExternalAlarmState;

// The columns chain into a course of states: fire_triggering goes to fire_triggered with "activ"
// once the sirens are done, readyTarget leads on to fire_untriggering, its sirens lead to
// fire_untriggered with "deactiv", and readyTarget ends at ready. A state that is already
// untriggering is mostly its own readyTarget; remote_untriggering_area goes to
// remote_untriggering_local instead.
const StateRow rows[] = {
    {S::ready, "ready", -1, S::none, "", E::invalid, S::ready},
    {S::test_triggering, "test_triggering", 30 * minutes, S::test_triggered, "", E::test, S::test_untriggering},
    {S::test_triggered, "test_triggered", 3 * hours, S::none, "", E::test, S::test_untriggering},
    {S::test_untriggering, "test_untriggering", 30 * minutes, S::test_untriggered, "", E::invalid,
     S::test_untriggering},
    {S::test_untriggered, "test_untriggered", -1, S::none, "", E::invalid, S::ready},
    {S::area_triggered, "area_triggered", 3 * hours, S::none, "", E::area, S::ready},
    {S::fire_triggering, "fire_triggering", 30 * minutes, S::fire_triggered, "activ", E::fire, S::fire_untriggering},
    {S::fire_triggered, "fire_triggered", 3 * hours, S::none, "", E::fire, S::fire_untriggering},
    {S::fire_untriggering, "fire_untriggering", 30 * minutes, S::fire_untriggered, "deactiv", E::invalid,
     S::fire_untriggering},
    {S::fire_untriggered, "fire_untriggered", -1, S::none, "", E::invalid, S::ready},
    {S::remote_wait_trigger, "remote_wait_trigger", 5 * minutes, S::none, "", E::fire, S::ready},
    {S::remote_triggering, "remote_triggering", 30 * minutes, S::remote_triggered, "activ", E::fire,
     S::remote_untriggering_local},
    {S::remote_triggered, "remote_triggered", 3 * hours, S::none, "", E::fire, S::remote_untriggering_local},
    {S::remote_wait_untrigger, "remote_wait_untrigger", 5 * minutes, S::none, "", E::invalid,
     S::remote_untriggering_local},
    {S::remote_untriggering, "remote_untriggering", 30 * minutes, S::remote_untriggered, "deactiv", E::invalid,
     S::remote_untriggering},
    {S::remote_untriggering_area, "remote_untriggering_area", 30 * minutes, S::none, "", E::invalid,
     S::remote_untriggering_local},
    {S::remote_untriggering_local, "remote_untriggering_local", 30 * minutes, S::remote_untriggered, "deactiv",
     E::invalid, S::remote_untriggering_local},
    {S::remote_untriggered, "remote_untriggered", -1, S::none, "", E::invalid, S::ready},
};

TEST(AlarmStateTest, EveryStateHasItsNameAndTableRows)
{
    // The loop below cannot notice a state that has no row, so a count that differs from the 18
    // rows stops the test first.
    ASSERT_EQ(std::size(rows), std::size_t(alarmStateCount));
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toString(row.state), HL::TemporaryStringView(row.name));
        EXPECT_EQ(stateTimeout(row.state), row.timeout);
        EXPECT_EQ(sirensDoneState(row.state), row.sirensDone);
        EXPECT_EQ(sirensDoneReport(row.state), HL::TemporaryStringView(row.report));
        EXPECT_EQ(readyTarget(row.state), row.readyTarget);
        if (row.client != E::invalid) {
            // A fixed client value does not look at the areas.
            EXPECT_EQ(clientValue(row.state, AreaState::confirmed), row.client);
            EXPECT_EQ(clientValue(row.state, AreaState::ready), row.client);
        } else {
            // E::invalid in the row is a marker here, not the expected result: the client value
            // has to follow the area state that is passed in.
            EXPECT_EQ(clientValue(row.state, AreaState::triggered), E::area);
            EXPECT_EQ(clientValue(row.state, AreaState::confirmed), E::fire);
            EXPECT_EQ(clientValue(row.state, AreaState::dismissed), E::ready);
        }
    }
}

TEST(AlarmStateTest, ValuesOutsideTheTableReadTheRowOfNone)
{
    // 18 is the number of rows, so it lies just past the last index; the negative and extreme
    // values would expose a range check that covers one side only. AreaState::confirmed is passed
    // below because it would turn into fire if the areas were consulted.
    for (const auto state : {S::none, static_cast<S>(18), static_cast<S>(-2), static_cast<S>(INT32_MAX),
                             static_cast<S>(INT32_MIN)}) {
        SCOPED_TRACE(static_cast<int>(state));
        EXPECT_EQ(toString(state), HL::TemporaryStringView(""));
        EXPECT_EQ(stateTimeout(state), -1);
        EXPECT_EQ(sirensDoneState(state), S::none);
        EXPECT_EQ(sirensDoneReport(state), HL::TemporaryStringView(""));
        EXPECT_EQ(readyTarget(state), S::ready);
        EXPECT_EQ(clientValue(state, AreaState::confirmed), E::invalid);
        EXPECT_FALSE(isFireState(state));
        EXPECT_FALSE(isSoundingState(state));
    }
}

TEST(AlarmStateTest, FireAndSoundingStates)
{
    // Collecting names into one string makes a failure show the whole set at once. The order is
    // that of the rows, and every name brings a trailing space.
    std::string fire;
    std::string sounding;
    for (const StateRow& row : rows) {
        if (isFireState(row.state)) fire += std::string(row.name) + " ";
        if (isSoundingState(row.state)) sounding += std::string(row.name) + " ";
    }
    EXPECT_EQ(fire, "fire_triggering fire_triggered ");
    EXPECT_EQ(sounding, "test_triggering test_triggered fire_triggering fire_triggered remote_triggering "
                        "remote_triggered ");
}

TEST(AlarmStateTest, AreaStatesAndTheirClientValues)
{
    // The last two rows lie on either side of the five real states. Their name is empty, yet their
    // client value is ready and not invalid, unlike an alarm state outside its table.
    const struct {
        AreaState state;
        const char* name;
        E coarse;
    } areaRows[] = {
        {AreaState::ready, "ready", E::ready},         {AreaState::triggered, "triggered", E::area},
        {AreaState::elapsed, "elapsed", E::fire},      {AreaState::dismissed, "dismissed", E::ready},
        {AreaState::confirmed, "confirmed", E::fire},  {static_cast<AreaState>(5), "", E::ready},
        {static_cast<AreaState>(-1), "", E::ready},
    };
    for (const auto& row : areaRows) {
        EXPECT_EQ(toString(row.state), HL::TemporaryStringView(row.name));
        EXPECT_EQ(coarseStateOfArea(row.state), row.coarse) << row.name;
    }
    EXPECT_EQ(toString(E::fire), HL::TemporaryStringView("fire"));
    EXPECT_EQ(toString(E::test), HL::TemporaryStringView("test"));
    EXPECT_EQ(toString(E::invalid), HL::TemporaryStringView(""));
    EXPECT_EQ(toString(static_cast<E>(4)), HL::TemporaryStringView(""));
}

TEST(AlarmKindTest, ServicesAndEventsMatchWithoutRegardToCase)
{
    EXPECT_EQ(kindsOfService("alarm_fire"), AlarmKinds{AlarmKind::smoke});
    EXPECT_EQ(kindsOfService("ALARM_HEAT"), (AlarmKinds{AlarmKind::temp_rise, AlarmKind::overheat}));
    EXPECT_EQ(kindsOfService("alarm_gas"), AlarmKinds{AlarmKind::CO});
    EXPECT_TRUE(kindsOfService("alarm_water").empty());
    EXPECT_EQ(kindOfEvent("Alarm_Gas", "co"), AlarmKind::CO);
    EXPECT_EQ(kindOfEvent("alarm_heat", "OVERHEAT"), AlarmKind::overheat);
    // An event has to belong to the service it comes with: overheat is found under alarm_heat
    // above but not under alarm_fire.
    EXPECT_EQ(kindOfEvent("alarm_fire", "overheat"), std::nullopt);
    EXPECT_EQ(kindOfEvent("alarm_fire", "smoke_test"), std::nullopt);
    EXPECT_EQ(toString(AlarmKind::temp_rise), HL::TemporaryStringView("temp_rise"));
    EXPECT_EQ(toString(static_cast<AlarmKind>(4)), HL::TemporaryStringView(""));
}

} // namespace
