// The fire alarm's areas: sensors placed in their areas, area states with their delays, the
// batched delivery of changes, the client's confirm and dismiss, resets, changes of the home
// model, and the reports to the alarm service.
#include "tests/FireAlarm/FireAlarmFixture.h"

#include <functional>

using namespace FireAlarm;

namespace {

using Strings = std::vector<std::string>;

// Sensors 21 (bedroom, residential area 1, "T-1"), 22 (kitchen, common area 2, "T-2"),
// 23 (sdu area 3), 24 (area 4, "T-4"), 25 (hallway, no area), 26 (no room), 27 and
// 28 (bedroom too).
const std::vector<FireAlarmFixture::DeviceRow> sensors{
    {21, smoke, 11}, {22, smoke, 12}, {23, smoke, 13}, {24, smoke, 14},
    {25, smoke, 15}, {26, smoke},     {27, smoke, 11}, {28, smoke, 11},
};

// Feeds sensor alarms and client actions to the areas and reads back what they caused. A line of
// stateCalls holds the area id (-1 for no area), a word for the room and the new state; it grows
// until forgetCalls(). A line of reports() holds the status, the area's number, the device id and
// a possible "duplicate" tag, and covers just what was sent since the last reading. Time moves
// only through the fake clock, so deadlines can be met to the second.
class AreasTest : public FireAlarmFixture {
protected:
    void SetUp() override
    {
        FireAlarmFixture::SetUp();
        loadHome(sensors);
    }

    // The defaults start a smoke alarm, and alarm(21, false) ends that kind alone: an alarm begun
    // with another kind has to be ended with the same kind.
    void alarm(int64_t id, bool active = true, AlarmKind kind = AlarmKind::smoke)
    {
        areas->onSensorAlarm(device(id), kind, active);
    }
    // EXPECT_TRUE is used because the ASSERT macros return without a value, which a function
    // returning Json::Value cannot do. After a failure the caller goes on with whatever was
    // parsed.
    Json::Value parse(const std::string& text)
    {
        Json::Value value;
        EXPECT_TRUE(HL::parseJson(text, value)) << text;
        return value;
    }
};

// Where a first sensor triggers decides the area's first state and its delay.
TEST_F(AreasTest, AFirstSensorTriggersItsAreaByTheAreaKindAndDelay)
{
    // The rows pair the two delays with sensors in different places, so a row also shows which
    // delay is ignored: sensors 23, 25 and 26 elapse at once although both delays are set.
    const struct {
        const char* name;
        int64_t sensor;
        int64_t delay;       // residential, seconds
        int64_t commonDelay; // seconds
        const char* firstCall;
        const char* json;     // the "areas" JSON at once
        int64_t wait;         // seconds to the deadline; 0 for none
        const char* lateCall; // at the deadline
        const char* report;
    } cases[] = {
        {"residential", 21, 120, 0, "1 bed triggered", R"({"1": {"state": "triggered", "delayLeft": 120.0}})", 120,
         "1 bed elapsed", "activ T-1 21"},
        {"residential without delay", 21, 0, 0, "1 bed elapsed", R"({"1": {"state": "elapsed", "delayLeft": null}})",
         0, "", "activ T-1 21"},
        {"common at its default", 22, 120, 0, "2 kitchen elapsed",
         R"({"2": {"state": "elapsed", "delayLeft": null}})", 0, "", "activ T-2 22"},
        {"common with a delay", 22, 120, 30, "2 kitchen triggered",
         R"({"2": {"state": "triggered", "delayLeft": 30.0}})", 30, "2 kitchen elapsed", "activ T-2 22"},
        {"sdu, on an sdu site", 23, 120, 30, "3 living elapsed", "{}", 0, "", "activ SDU-1 23"},
        {"room without area", 25, 120, 30, "-1 hallway elapsed", "{}", 0, "", "activ  25"},
        {"no room", 26, 120, 30, "-1  elapsed", "{}", 0, "", "activ  26"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(edit(R"({"delay": )" + std::to_string(row.delay) + R"(, "commonAreaDelay": )" +
                         std::to_string(row.commonDelay) + "}"));
        FakeClock::setSeconds(1000);
        // Only the row of sensor 23 runs on an sdu site. The flag is assigned in every round, so
        // it does not stay set for the rows after it.
        DeviceTestEnvironment::record().sduSite = row.sensor == 23;
        // Clears what the edit above may have delivered, so the counts below belong to the alarm
        // alone.
        forgetCalls();

        alarm(row.sensor);
        EXPECT_EQ(stateCalls, Strings{row.firstCall});
        EXPECT_EQ(changedCalls, 1);
        EXPECT_EQ(notifier.sent.size(), 1u) << "one notification for the batch";
        EXPECT_EQ(areasJson(), parse(row.json));
        EXPECT_EQ(reports(), Strings{row.report});

        if (row.wait > 0) {
            // One second short of the deadline: the residential row waits 120 s from 1000, so
            // nothing may come at 1119.
            advanceTo(1000 + row.wait - 1);
            EXPECT_EQ(stateCalls.size(), 1u) << "nothing before the deadline";
        }
        // 1300 lies beyond the longest deadline of the table, 1120, so the rows without a wait
        // also prove that no late call follows.
        advanceTo(1000 + 300);
        const Strings expected = row.wait > 0 ? Strings{row.firstCall, row.lateCall} : Strings{row.firstCall};
        EXPECT_EQ(stateCalls, expected);
        if (row.wait > 0) {
            const Json::Value json = areasJson();
            // An area that ran through its delay reports 0 seconds left, while one that elapsed at
            // once has null. At most one area is listed per row, so the first member is the right
            // one.
            EXPECT_EQ(json[json.getMemberNames().front()]["delayLeft"], Json::Value(0)) << json;
        }
        // The reset releases the sensor, which sends a cancellation; the reports are dropped after
        // it so that the next row does not find that one.
        areas->reset();
        forgetReports();
    }
}

// The reports as the alarm service sees them on the bus.
TEST_F(AreasTest, ReportsCarryTheSensorsDescriptionOrItsRecordedNumber)
{
    // Three reports in a row: the start, the same alarm again, which is tagged as a duplicate, and
    // the cancellation by the dismissed area.
    alarm(21);
    alarm(21);
    areas->dismissArea(area(1));
    Json::Value sent(Json::arrayValue);
    for (const e2e::MqttMessage& message : published()) {
        ASSERT_EQ(message.topic, alarmTopic);
        Json::Value report = parse(message.payload);
        EXPECT_EQ(report["type"], "evt.alarm.ext_report");
        EXPECT_EQ(report["serv"], "alarm_service");
        EXPECT_EQ(report["val_t"], "str_map");
        // Keeps the two members that differ between the reports; the fixed ones are checked above,
        // and the rest of the message is left out of the comparison.
        sent.append(Json::Value(Json::objectValue));
        sent[sent.size() - 1]["val"] = report["val"];
        sent[sent.size() - 1]["tags"] = report["tags"];
    }
    EXPECT_EQ(sent, parse(R"([
        {"val": {"event": "fire", "status": "activ", "device_id": "21", "device_desc": "", "location_id": "11",
                 "location_desc": "Bedroom", "trans_nr": "T-1"}, "tags": []},
        {"val": {"event": "fire", "status": "activ", "device_id": "21", "device_desc": "", "location_id": "11",
                 "location_desc": "Bedroom", "trans_nr": "T-1"}, "tags": ["duplicate"]},
        {"val": {"event": "fire", "status": "canceled_by_user", "trans_nr": "T-1", "device_id": "21"}, "tags": []}
    ])"));
}

TEST_F(AreasTest, TheDelayCountsFromTheFirstSensorAndFollowsTheEarliestLeft)
{
    alarm(21);
    forgetReports();
    advanceTo(1030);
    forgetCalls();
    alarm(27);
    alarm(27);
    EXPECT_EQ(stateCalls, Strings{}) << "a further sensor changes neither state nor deadline";
    EXPECT_EQ(changedCalls, 0);
    EXPECT_EQ(notifier.sent.size(), 0u);
    // The deadline is 1000 + 120 = 1120, so 90 s are left at 1030, although sensor 27 has only
    // just come.
    EXPECT_EQ(areasJson()["1"]["delayLeft"], Json::Value(90.0));
    EXPECT_EQ(areas->firstSensor(1)->deviceId, 21);
    EXPECT_EQ(reports(), (Strings{"activ T-1 27", "activ T-1 27 duplicate"}));

    advanceTo(1060);
    // With sensor 21 gone, the earliest one left is 27 from 1030, so the deadline moves to 1150.
    // At 1060 that is 90 s again. The change is announced through changedCalls, without a state
    // call.
    alarm(21, false);
    EXPECT_EQ(stateCalls, Strings{}) << "a moved deadline is no state change";
    EXPECT_EQ(changedCalls, 1);
    EXPECT_EQ(areasJson()["1"]["delayLeft"], Json::Value(90.0)) << "the other sensor came 30 s later";
    EXPECT_EQ(reports(), Strings{"deactiv T-1 21"});

    advanceTo(1149);
    // The old deadline of 1120 has passed by now without effect; the area elapses at exactly 1150.
    EXPECT_EQ(areas->aggregateState(), AreaState::triggered);
    advanceTo(1150);
    EXPECT_EQ(stateCalls, Strings{"1 bed elapsed"});
}

TEST_F(AreasTest, TheLastSensorOfATriggeredAreaMakesItReadyAndItsTimerNeverFires)
{
    alarm(21);
    forgetCalls();
    alarm(21, false);
    EXPECT_EQ(stateCalls, Strings{"1 bed ready"});
    EXPECT_EQ(areasJson(), Json::Value(Json::objectValue));
    // Far beyond the deadline of 1120 that the ended alarm had set.
    advanceTo(2000);
    EXPECT_EQ(stateCalls.size(), 1u);
    EXPECT_EQ(areas->aggregateState(), AreaState::ready);
}

// An elapsed or confirmed area that loses its last sensor goes back to ready only while
// escalation counts as "none".
TEST_F(AreasTest, AnElapsedAreaKeepsItsStateWithoutSensorsUnlessEscalationIsNone)
{
    for (const bool none : {false, true}) {
        SCOPED_TRACE(none);
        escalation.none = none;
        // Sensor 22 makes its common area elapse at once, as no common delay is set. Area 4 is
        // residential and would still be waiting, so it is confirmed by hand to cover the second
        // state.
        alarm(22);
        alarm(24);
        ASSERT_TRUE(areas->confirmArea(area(4)));
        forgetCalls();
        alarm(22, false);
        alarm(24, false);
        EXPECT_EQ(stateCalls, none ? (Strings{"2 kitchen ready", "4 bath ready"}) : Strings{});
        // In the first round both areas stay in their states without a sensor; without this reset
        // the second round would not start from ready areas.
        areas->reset();
    }
}

TEST_F(AreasTest, AlarmKindsEndOneByOneAndTheirReportsCarryTheRecordedNumber)
{
    // Two kinds on one device make one sensor: the first kind reports "activ", the second the same
    // with the duplicate tag.
    alarm(21, true, AlarmKind::temp_rise);
    alarm(21, true, AlarmKind::overheat);
    // The number the sensor was recorded with stays, whatever the area says now.
    reload("UPDATE AreaProperty SET propertyValue = 'T-1b' WHERE areaId = 1;");
    alarm(21, false, AlarmKind::overheat);
    // Read after overheat has ended: there is no "deactiv" yet, because temp_rise still holds the
    // sensor.
    EXPECT_EQ(reports(), (Strings{"activ T-1 21", "activ T-1 21 duplicate"}));
    alarm(21, false, AlarmKind::temp_rise);
    EXPECT_EQ(reports(), Strings{"deactiv T-1 21"});
    EXPECT_FALSE(areas->firstSensor(1));

    alarm(21, false);
    EXPECT_EQ(reports(), Strings{"deactiv T-1b 21 duplicate"}) << "an end without a sensor: the device's number";
    EXPECT_EQ(areas->aggregateState(), AreaState::ready);
}

TEST_F(AreasTest, ASilenceEndsEveryGivenKindAtOnce)
{
    alarm(27, true, AlarmKind::temp_rise);
    alarm(27, true, AlarmKind::overheat);
    // Ends one of the two kinds, so the sensor stays. The next call names both kinds, finds only
    // overheat still on, and sends a single report for the device.
    areas->endSensorAlarms(device(27), {AlarmKind::temp_rise});
    forgetReports();
    areas->endSensorAlarms(device(27), {AlarmKind::temp_rise, AlarmKind::overheat});
    EXPECT_EQ(reports(), Strings{"deactiv T-1 27"});
    areas->endSensorAlarms(device(27), {AlarmKind::smoke});
    EXPECT_EQ(reports(), Strings{}) << "nothing for a device without a sensor";
}

TEST_F(AreasTest, ConfirmingAnAreaWithoutEntryMakesItConfirmedOnce)
{
    // The result tells whether anything changed: true for the first confirmation, false for the
    // second, which also makes no further state call.
    EXPECT_TRUE(areas->confirmArea(area(4)));
    EXPECT_FALSE(areas->confirmArea(area(4)));
    // Two spaces, because the room word is empty: no sensor is there to name a room.
    EXPECT_EQ(stateCalls, Strings{"4  confirmed"});
    EXPECT_EQ(areasJson(), parse(R"({"4": {"state": "confirmed", "delayLeft": null}})"));
    EXPECT_EQ(areas->areaState(area(4)), AreaState::confirmed);
    EXPECT_EQ(areas->aggregateState(), AreaState::confirmed);
}

TEST_F(AreasTest, AConfirmedAreasTimerNeverFires)
{
    alarm(21);
    forgetCalls();
    EXPECT_TRUE(areas->confirmArea(area(1)));
    advanceTo(2000);
    EXPECT_EQ(stateCalls, Strings{"1 bed confirmed"});
    EXPECT_EQ(areasJson(), parse(R"({"1": {"state": "confirmed", "delayLeft": null}})"));
}

TEST_F(AreasTest, DismissingReleasesEverySensorEarliestFirst)
{
    // Sensor 28 comes at 1000, 21 at 1001 and 27 at 1002, so the expected order 28, 21, 27 can
    // come from the arrival times but not from the ids.
    alarm(28);
    advanceTo(1001);
    alarm(21);
    advanceTo(1002);
    alarm(27);
    forgetReports();
    forgetCalls();

    EXPECT_TRUE(areas->dismissArea(area(1)));
    EXPECT_EQ(reports(), (Strings{"canceled_by_user T-1 28", "canceled_by_user T-1 21", "canceled_by_user T-1 27"}));
    EXPECT_EQ(stateCalls, Strings{"1 bed ready"});
    EXPECT_EQ(areas->areaState(area(1)), AreaState::ready);
    advanceTo(2000);
    EXPECT_EQ(stateCalls.size(), 1u);

    // Area 4 has nothing to dismiss, which gives false and no report.
    EXPECT_FALSE(areas->dismissArea(area(4)));
    EXPECT_EQ(reports(), Strings{});

    // A released sensor whose alarm is still on comes back as a new one.
    alarm(21);
    // There is no duplicate tag, since the dismissal removed the sensor and the area starts a new
    // delay.
    EXPECT_EQ(reports(), Strings{"activ T-1 21"});
    EXPECT_EQ(stateCalls, (Strings{"1 bed ready", "1 bed triggered"}));
}

TEST_F(AreasTest, AButtonOrTestReportResetsTheDevicesAreaOnlyWhenActive)
{
    alarm(21);
    alarm(22);
    forgetReports();
    forgetCalls();
    // Sensor 27 has no alarm of its own; it serves to name the area of its room. An inactive
    // report must not reset that area, and sensor 25 has no area to reset.
    areas->resetDeviceArea(device(27), false);
    areas->resetDeviceArea(device(25), true);
    EXPECT_EQ(stateCalls, Strings{}) << "inactive, or no area";
    areas->resetDeviceArea(device(27), true);
    EXPECT_EQ(stateCalls, Strings{"1 bed ready"});
    EXPECT_EQ(reports(), Strings{"canceled_by_user T-1 21"});
    // Area 2 is untouched by the reset of area 1 and still counts as elapsed.
    EXPECT_EQ(areas->aggregateState(), AreaState::elapsed);
}

TEST_F(AreasTest, ResetReleasesEverySensorAndDeliversNothing)
{
    alarm(21);
    alarm(22);
    alarm(26);
    forgetReports();
    forgetCalls();
    areas->reset();
    Strings sent = reports();
    // Sorted because the order between areas is not part of what is checked. The line of sensor 26
    // comes first, as its empty number leaves a second space, which sorts before "T".
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (Strings{"canceled_by_user  26", "canceled_by_user T-1 21", "canceled_by_user T-2 22"}));
    // Unlike a dismissal, a reset makes no state call, so whoever resets the areas has to know by
    // itself that they are ready now.
    EXPECT_EQ(stateCalls, Strings{});
    EXPECT_EQ(changedCalls, 0);
    EXPECT_EQ(areas->aggregateState(), AreaState::ready);
    EXPECT_EQ(areasJson(), Json::Value(Json::objectValue));
    advanceTo(2000);
    EXPECT_EQ(stateCalls, Strings{});
}

TEST_F(AreasTest, TheAggregateGoesByPrecedence)
{
    EXPECT_EQ(areas->aggregateState(), AreaState::ready);
    // The alarms add up and none is taken back, so each expected state has to win over the ones
    // before it: ready, triggered, elapsed, then confirmed.
    alarm(21);
    EXPECT_EQ(areas->aggregateState(), AreaState::triggered);
    alarm(22);
    EXPECT_EQ(areas->aggregateState(), AreaState::elapsed);
    ASSERT_TRUE(areas->confirmArea(area(4)));
    EXPECT_EQ(areas->aggregateState(), AreaState::confirmed);
}

// The areas' text, kept between their changes with only the seconds left written anew, is the
// text of their tree, byte for byte: after each change of a table of area states, and again
// later on the clock with no change in between.
TEST_F(AreasTest, TheTextIsTheTreesTextInEveryAreaState)
{
    // Areas 10 and 100: their texts sort before that of area 2.
    ASSERT_NO_FATAL_FAILURE(reload(
        "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES"
        " (10, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'flat 10'),"
        " (100, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'common'), 'hall');"));
    // A fractional delay makes the seconds left fractional too. Each step below takes two seconds,
    // so area 1 has 0.5 s left when the second sensor comes, and its deadline has passed at the
    // later check of that step.
    ASSERT_TRUE(edit(R"({"delay": 2.5, "commonAreaDelay": 30})"));
    const auto seconds = [] { return FakeClock::now() / second; };
    const struct {
        const char* change;
        std::function<void()> make;
        // The number of areas the tree must hold after the step. It stays at 4 when the sensors of
        // area 1 end, because an elapsed area keeps its state.
        Json::ArrayIndex listed;
    } steps[] = {
        {"no area in an alarm", [] {}, 0},
        {"a residential area in its delay", [&] { alarm(21); }, 1},
        {"a second sensor there", [&] { alarm(27); }, 1},
        {"a common area in its delay, the residential one past its deadline before a pass", [&] { alarm(22); }, 2},
        {"an sdu area and the sensors without an area, never listed", [&] {
             alarm(23);
             alarm(25);
             alarm(26);
         }, 2},
        {"the residential delay elapsed at a pass", [&] { advanceTo(seconds() + 1); }, 2},
        {"no residential delay: a new area elapses at once, the old one loses its deadline",
         [&] {
             // A failing ASSERT leaves just this lambda, so the checks of the step still run
             // afterwards.
             ASSERT_TRUE(edit(R"({"delay": 0})"));
             alarm(24);
         }, 3},
        {"areas confirmed", [&] {
             areas->confirmArea(area(100));
             areas->confirmArea(area(10));
         }, 5},
        {"the common area dismissed", [&] { areas->dismissArea(area(2)); }, 4},
        {"the sensors of an elapsed area end", [&] {
             alarm(21, false);
             alarm(27, false);
         }, 4},
        {"every area reset", [&] { areas->reset(); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        for (const char* when : {"at once", "a second later"}) {
            Json::Value tree;
            areas->toJson(tree);
            std::string text;
            areas->appendJsonText(text);
            EXPECT_EQ(text, HL::toJsonText(tree)) << when;
            EXPECT_EQ(tree.size(), step.listed) << tree;
            // Moves the clock without running a pass, so a deadline can lie in the past while its
            // area still counts as triggered. The step that calls advanceTo is the one that lets
            // it elapse.
            FakeClock::setSeconds(seconds() + 1);
        }
    }
}

// Several changes of one operation reach the callbacks in order, in one notification.
TEST_F(AreasTest, ARoomMovedToAnotherAreaTakesItsSensorsAlongWithTheirNumbers)
{
    alarm(21);
    alarm(27);
    forgetReports();
    forgetCalls();
    // The stored home changes first and the areas are told afterwards; the call hands them the
    // room as it is after the reload.
    reload("UPDATE room SET areaId = 4 WHERE roomId = 11;");
    areas->onRoomEdited(*store->getRoom(11));
    // The area that receives the sensors is delivered before the one that loses them, and both go
    // out in a single notification.
    EXPECT_EQ(stateCalls, (Strings{"4 bed triggered", "1 bed ready"}));
    EXPECT_EQ(notifier.sent.size(), 1u);
    alarm(27, false);
    alarm(21, false);
    // The sensors keep the number T-1 they were recorded with, although area 4 has T-4.
    EXPECT_EQ(reports(), (Strings{"deactiv T-1 27", "deactiv T-1 21"}));
}

TEST_F(AreasTest, AnAreaTypeChangeReachesAnEntryWhenASensorIsRefreshed)
{
    ASSERT_TRUE(edit(R"({"commonAreaDelay": 60})"));
    alarm(21);
    advanceTo(1010);
    reload("UPDATE Area SET areaTypeId = (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'common') "
         "WHERE areaId = 1;");
    EXPECT_EQ(areasJson()["1"]["delayLeft"], Json::Value(110.0)) << "the old type until refreshed";
    areas->onDeviceEdited(device(21));
    // The refreshed sensor came at 1000 and now has the common delay of 60 s, which gives 1060,
    // and 50 s are left at 1010.
    EXPECT_EQ(areasJson()["1"]["delayLeft"], Json::Value(50.0));

    reload("UPDATE Area SET areaTypeId = (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'sdu') "
         "WHERE areaId = 1;");
    forgetCalls();
    // Repeating the alarm refreshes the sensor just as an edit does. The sdu type leaves no time
    // to wait, so the deadline is already past at 1010.
    alarm(21);
    EXPECT_EQ(stateCalls, Strings{}) << "a passed deadline elapses on a later pass, not at once";
    EXPECT_EQ(changedCalls, 1);
    runLoop();
    EXPECT_EQ(stateCalls, Strings{"1 bed elapsed"});
}

TEST_F(AreasTest, ALoweredDelayWhosDeadlinePassedElapsesOnTheNextPass)
{
    alarm(21);
    advanceTo(1050);
    forgetCalls();
    // The new deadline counts from the sensor's start, 1000 + 30 = 1030, and lies before the
    // present 1050. The edit makes no state call itself; that is left to the pass.
    ASSERT_TRUE(edit(R"({"delay": 30})"));
    EXPECT_EQ(stateCalls, Strings{});
    runLoop();
    EXPECT_EQ(stateCalls, Strings{"1 bed elapsed"});
}

// A stored delay beyond the range, of the residential areas or of the common ones, is held to
// the largest a client may set: the area elapses then, where the stored one would have kept it
// waiting far longer, or for good.
TEST_F(AreasTest, AStoredDelayBeyondTheRangeIsHeldToTheLargestAClientMaySet)
{
    // Stored delays are nanoseconds: 300000000000 is exactly the limit of 300 s, and 301000000000
    // the first row beyond it. 9223372036854775807 is the largest int64_t, to which no positive
    // start time can be added without overflow. The last row is within the range and must keep its
    // 30 s.
    const struct {
        const char* property;
        const char* stored;
        int64_t sensor;
        int64_t waits; // seconds
        const char* triggered;
        const char* elapsed;
    } cases[] = {
        {"delay", "300000000000", 21, 300, "1 bed triggered", "1 bed elapsed"},
        {"delay", "301000000000", 21, 300, "1 bed triggered", "1 bed elapsed"},
        {"delay", "999000000000", 21, 300, "1 bed triggered", "1 bed elapsed"},
        {"delay", "86400000000000", 21, 300, "1 bed triggered", "1 bed elapsed"},
        {"delay", "9223372036854775807", 21, 300, "1 bed triggered", "1 bed elapsed"},
        {"commonAreaDelay", "999000000000", 22, 300, "2 kitchen triggered", "2 kitchen elapsed"},
        {"commonAreaDelay", "86400000000000", 22, 300, "2 kitchen triggered", "2 kitchen elapsed"},
        {"commonAreaDelay", "30000000000", 22, 30, "2 kitchen triggered", "2 kitchen elapsed"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.property) + " " + row.stored);
        // Removes the property of the row before, so that a delay stored for one kind of area does
        // not carry over into the next row.
        exec("DELETE FROM ServiceProperty;");
        exec(std::string("INSERT INTO ServiceProperty(serviceName, propertyName, propertyValue) VALUES "
                         "('fireAlarm', '") +
             row.property + "', '" + row.stored + "');");
        testing::internal::CaptureStdout();
        service->load();
        const std::string log = testing::internal::GetCapturedStdout();
        // A log line is expected just when the stored value differs from the wait in effect:
        // 301000000000 against 300 * second does, 300000000000 does not.
        const bool held = std::stoll(row.stored) != row.waits * second;
        EXPECT_EQ(log.find("not a delay the alarm can wait") != std::string::npos, held) << log;
        FakeClock::setSeconds(1000);
        forgetCalls();
        alarm(row.sensor);
        advanceTo(1000 + row.waits - 1);
        EXPECT_EQ(stateCalls, Strings{row.triggered});
        advanceTo(1000 + row.waits);
        EXPECT_EQ(stateCalls, (Strings{row.triggered, row.elapsed}));
        areas->reset();
        forgetReports();
    }
}

TEST_F(AreasTest, ADeletedAreaSendsItsSensorsToTheEntryOfNoArea)
{
    alarm(21);
    forgetCalls();
    reload("DELETE FROM Area WHERE areaId = 1;");
    areas->onAreaDeleted(1);
    // The entry of no area has no delay, so the sensor that was still waiting in area 1 is elapsed
    // at once. Area 1 follows as ready, having lost its last sensor.
    EXPECT_EQ(stateCalls, (Strings{"-1 bed elapsed", "1 bed ready"}));
    EXPECT_EQ(areas->firstSensor(-1)->deviceId, 21);
    alarm(21, false);
    // The move sends no report of its own, and the sensor keeps the number of the area that is
    // gone.
    EXPECT_EQ(reports(), (Strings{"activ T-1 21", "deactiv T-1 21"}));
}

// A deleted area leaves the bookkeeping whatever its state, as ready: no client can see or
// dismiss it any more, and the aggregate no longer counts it.
TEST_F(AreasTest, ADeletedAreaLeavesTheAreasInEveryState)
{
    alarm(21);
    // Past the deadline of 1120, so area 1 is elapsed with a sensor, while area 4 gets confirmed
    // without one: the two cases a deletion has to handle.
    advanceTo(1200);
    ASSERT_TRUE(areas->confirmArea(area(4)));
    ASSERT_EQ(areasJson(), parse(R"({"1": {"state": "elapsed", "delayLeft": 0},
                                     "4": {"state": "confirmed", "delayLeft": null}})"));
    forgetCalls();
    reload("DELETE FROM Area WHERE areaId IN (1, 4);");
    // Both areas are already gone from the store, yet area 1 stays listed until its own call. Area
    // 4 has no sensor to move, so its single state call is ready.
    areas->onAreaDeleted(4);
    EXPECT_EQ(stateCalls, Strings{"4  ready"});
    EXPECT_EQ(areasJson(), parse(R"({"1": {"state": "elapsed", "delayLeft": 0}})"));
    areas->onAreaDeleted(1);
    EXPECT_EQ(stateCalls, (Strings{"4  ready", "-1 bed elapsed", "1 bed ready"}));
    EXPECT_EQ(areasJson(), Json::Value(Json::objectValue));
    EXPECT_EQ(areas->aggregateState(), AreaState::elapsed) << "the sensor counts without an area";
    EXPECT_EQ(areas->firstSensor(-1)->deviceId, 21);
    EXPECT_FALSE(areas->firstSensor(1));
}

TEST_F(AreasTest, ADeletedRoomSendsItsSensorsToTheEntryOfNoArea)
{
    alarm(22);
    advanceTo(1001);
    alarm(26);
    forgetCalls();
    reload("DELETE FROM room WHERE roomId = 12;");
    areas->onRoomDeleted(12);
    EXPECT_EQ(stateCalls, Strings{}) << "both entries are elapsed and escalation is full";
    // Sensor 22 joined this entry last but triggered at 1000, before 26 at 1001. The time of the
    // alarm decides, not the time of the move.
    EXPECT_EQ(areas->firstSensor(-1)->deviceId, 22) << "the sensor that came first";
    EXPECT_FALSE(areas->firstSensor(2));
}

TEST_F(AreasTest, DeletedAndBlacklistedSensorsLeaveWithoutReports)
{
    alarm(21);
    alarm(27);
    alarm(22);
    forgetReports();
    forgetCalls();
    reload("DELETE FROM device WHERE deviceId = 21;");
    areas->onDeviceDeleted(21);
    // An id without a sensor is accepted and changes nothing.
    areas->onDeviceDeleted(99);
    EXPECT_EQ(areas->firstSensor(1)->deviceId, 27);
    ASSERT_TRUE(edit(R"({"blacklist": {"27": {"events": "all"}}})"));
    areas->removeBlacklisted(service->blacklist);
    // Removing 27 takes the last sensor from area 1, which was still in its delay and so becomes
    // ready. Both removals are silent on the bus, unlike a dismissal.
    EXPECT_EQ(stateCalls, Strings{"1 bed ready"});
    EXPECT_EQ(reports(), Strings{});
    EXPECT_EQ(areas->aggregateState(), AreaState::elapsed);
}

// The fire alarm's reaction to a change may reset the areas while the change is delivered:
// the timer's entry is gone then, and nothing of it is touched.
TEST_F(AreasTest, AReactionThatResetsTheAreasDuringDeliveryIsSafe)
{
    alarm(21);
    alarm(24);
    onState = [this](int64_t, AreaState state) {
        if (state == AreaState::elapsed) areas->reset();
    };
    advanceTo(1120);
    // Both areas share the deadline of 1120. The reset made while area 1 is delivered clears area
    // 4 as well, so no elapsed call for area 4 may follow.
    EXPECT_EQ(stateCalls, (Strings{"1 bed triggered", "4 bath triggered", "1 bed elapsed"}));
    EXPECT_EQ(areas->aggregateState(), AreaState::ready);

    // A nested operation delivers inside the outer delivery, which goes on with its copies.
    alarm(21);
    alarm(27);
    onState = [this](int64_t areaId, AreaState state) {
        if (areaId == 1 && state == AreaState::ready) areas->confirmArea(area(4));
    };
    forgetCalls();
    reload("DELETE FROM room WHERE roomId = 11;");
    areas->onRoomDeleted(11);
    // Deleting the room moves both sensors to the entry of no area and makes area 1 ready; the
    // reaction to that confirms area 4, whose call comes last.
    EXPECT_EQ(stateCalls, (Strings{"-1 bed elapsed", "1 bed ready", "4  confirmed"}));
}

TEST_F(AreasTest, DestroyedAreasNoLongerFollowTheDelays)
{
    alarm(21);
    areas.reset();
    // The edit has to succeed with the areas gone: a subscription left behind would reach into the
    // destroyed object.
    ASSERT_TRUE(edit(R"({"delay": 10, "commonAreaDelay": 10})"));
    // Also passes the old deadline of 1120, so a timer that outlived the areas would show up as a
    // second state call.
    advanceTo(2000);
    EXPECT_EQ(stateCalls, Strings{"1 bed triggered"});
}

} // namespace
