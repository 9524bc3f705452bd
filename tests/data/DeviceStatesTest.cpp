/*
 * Feeds device reports to DeviceStates and checks what it then holds in three places: the JSON
 * report in memory, the rows in the SQLite tables and the log. A typical test loads the states of
 * one device, sends events through onEvent, forces or awaits the deferred write-back and compares
 * the result with literal text. Memory changes at once while the tables follow later, so the
 * position of flush() or FakeClock::runUntil between the checks is part of what is tested. Later
 * tests hold the two onEvent inputs, raw text and parsed message, against each other, and the last
 * ones seed rows first to check loading and the moving of old setpoint keys.
 */
#include "tests/data/DeviceStatesFixture.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/ScratchFolder.h"

#include "VESK/Message.h"
#include "util/Json.h"

#include <json/value.h>

#include <algorithm>
#include <utility>

namespace {

// One event as a test table lists it. It holds bare pointers and owns nothing, which is enough for
// the string literals used here.
struct Report {
    const char* service;
    const char* type;
    const char* payload;
};

class DeviceStatesTest : public DeviceStatesFixture {
protected:
    // Turns the short service name into the full service through the fixture's service() and
    // passes the payload on as text, so the raw-text form of onEvent is what runs here.
    void report(DeviceStates& states, const Report& report)
    {
        states.onEvent(service(report.service), report.type, report.payload);
    }
};

TEST_F(DeviceStatesTest, ReportsAreFiledByTheirStrategyAndWrittenBack)
{
    // The reports go in one after the other and rows is what must be stored at the end. A row
    // reads attribute, strategy, key, value, val_t, props and tags between bars, so
    // "meter|aggregate|W|20|float|..." is the meter value 20 kept under the key W.
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::string> rows;
    };
    // Most cases give no storage member, so they pin the default chosen by attribute: binary and
    // lvl are single, alarm is keyed by event, meter by the unit in props, group by its group
    // name, and config is split into one value per member. Empty props and tags are stored as
    // empty columns. The val is kept even without a key: a meter report with no unit lands under
    // the empty key, next to W and kWh.
    const Case cases[] = {
        {"a switch keeps one value",
         {{"out_bin_switch", "evt.binary.report", R"({"val_t":"bool","val":false})"},
          {"out_bin_switch", "evt.binary.report", R"({"val_t":"bool","val":true,"props":{},"tags":[]})"}},
         {"binary|single||true|bool|||-"}},
        {"an alarm keeps one value per event",
         {{"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"smoke","status":"activ"}})"},
          {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"overheat","status":"activ"}})"},
          {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"smoke","status":"deactiv"}})"}},
         {R"(alarm|aggregate|overheat|{"event":"overheat","status":"activ"}|str_map|||-)",
          R"(alarm|aggregate|smoke|{"event":"smoke","status":"deactiv"}|str_map|||-)"}},
        {"a meter keeps one value per unit",
         {{"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.5,"props":{"unit":"kWh"}})"},
          {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":20,"props":{"unit":"W"}})"},
          {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":3})"}},
         {"meter|aggregate||3|float|||-", R"(meter|aggregate|W|20|float|{"unit":"W"}||-)",
          R"(meter|aggregate|kWh|1.5|float|{"unit":"kWh"}||-)"}},
        {"a configuration is split by member",
         {{"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"b":"2","a":"1"},"tags":["t"]})"}},
         {R"(config|split|a|{"a":"1"}|str_map||["t"]|-)", R"(config|split|b|{"b":"2"}|str_map||["t"]|-)"}},
        {"a group is keyed by its name",
         {{"dev_sys", "evt.group.report", R"({"val_t":"object","val":{"group":"g1","members":[]}})"}},
         {R"(group|aggregate|g1|{"group":"g1","members":[]}|object|||-)"}},
        {"a sub_value alone means aggregate under it",
         {{"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":4,"storage":{"sub_value":"out"}})"}},
         {"sensor|aggregate|out|4|float|||-"}},
        {"a thermostat's setpoint keyed 'type' is keyed by its type",
         {{"thermostat", "evt.setpoint.report",
           R"({"val_t":"str_map","val":{"type":"heat"},"storage":{"strategy":"aggregate","sub_value":"type"}})"}},
         {R"(setpoint|aggregate|heat|{"type":"heat"}|str_map|||-)"}},
        {"a water heater's setpoint keyed 'type' keeps that key",
         {{"water_heater", "evt.setpoint.report",
           R"({"val_t":"str_map","val":{"type":"heat"},"storage":{"strategy":"aggregate","sub_value":"type"}})"}},
         {R"(setpoint|aggregate|type|{"type":"heat"}|str_map|||-)"}},
        {"skip stores nothing", {{"out_bin_switch", "evt.binary.report", R"({"val":true,"storage":{"strategy":"skip"}})"}},
         {}},
        {"a null or empty storage is the default",
         {{"out_bin_switch", "evt.binary.report", R"({"val":1,"storage":null})"},
          {"out_lvl_switch", "evt.lvl.report", R"({"val":2,"storage":{}})"}},
         {"binary|single||1||||-", "lvl|single||2||||-"}},
        {"text that is no JSON object holds no member",
         {{"out_bin_switch", "evt.binary.report", "{nope"}, {"out_lvl_switch", "evt.lvl.report", "[1,2]"}},
         {"binary|single||null||||-", "lvl|single||null||||-"}},
        {"a val or props that is no object gives the empty key",
         {{"alarm_fire", "evt.alarm.report", R"({"val":"smoke"})"},
          {"meter_elec", "evt.meter.report", R"({"val":1,"props":["unit"]})"}},
         {"alarm|aggregate||\"smoke\"||||-", "meter|aggregate||1||||-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before load(), so the new states start without the previous case's services and
        // rows() shows just what this case stored.
        ASSERT_TRUE(db->exec("DELETE FROM DeviceStateService;"));
        auto states = load();
        for (const Report& r : c.reports) report(*states, r);
        // The reports have so far changed memory alone; this brings the pending write-back to the
        // tables that rows() reads.
        flush();
        std::vector<std::string> expected = c.rows;
        // Lets the table list its rows in reading order, while the comparison needs the bytewise
        // order of rows(). The bar sorts after the letters, so the meter rows come as W, kWh and
        // then the empty key, though the table names the empty key first.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows(), expected);
    }
}

TEST_F(DeviceStatesTest, MalformedStorageIsLoggedAndChangesNothing)
{
    // Each payload is paired with the exact log text it must cause. "Split" fails because the
    // names are matched with their case, and "single" is refused as an explicit strategy although
    // it is the default of a switch. An empty sub_value counts as missing, so together with
    // aggregate it gives two lines: one for the empty key, one for the policy that now lacks it.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"val":2,"storage":5})", "Device states: storage policy is not an object\n"},
        {R"({"val":2,"storage":"split"})", "Device states: storage policy is not an object\n"},
        {R"({"val":2,"storage":{"strategy":7}})", "Device states: storage strategy is not a string\n"},
        {R"({"val":2,"storage":{"strategy":"Split"}})", "Device states: storage strategy has unsupported value\n"},
        {R"({"val":2,"storage":{"strategy":"single"}})", "Device states: storage strategy has unsupported value\n"},
        {R"({"val":2,"storage":{"sub_value":["a"]}})", "Device states: storage sub_value is not a string\n"},
        {R"({"val":2,"storage":{"strategy":"aggregate"}})",
         "Device states: received message with invalid storage policy: missing required sub_value for policy "
         "'aggregate'\n"},
        {R"({"val":2,"storage":{"strategy":"aggregate","sub_value":""}})",
         "Device states: empty sub_value provided, assuming default value\n"
         "Device states: received message with invalid storage policy: missing required sub_value for policy "
         "'aggregate'\n"},
    };
    auto states = load();
    // The value that has to survive. It is 1 while the malformed reports carry 2 and the ignored
    // types 3, so a wrongly filed report would show by its number.
    report(*states, {"out_bin_switch", "evt.binary.report", R"({"val":1})"});
    flush();
    for (const auto& [payload, line] : cases) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(logOf([&] { report(*states, {"out_bin_switch", "evt.binary.report", payload}); }), line);
        // Without this a wrongly filed value could still be waiting in memory, and the row check
        // below would pass too early.
        flush();
        EXPECT_EQ(rows(), std::vector<std::string>{"binary|single||1||||-"});
    }
    // What is no report is ignored without a word.
    for (const char* type : {"cmd.binary.set", "cmd.binary.report", "evt.report", "evt.binary.reports"}) {
        // The types miss by one part each: a cmd prefix instead of evt, no attribute between evt
        // and report, or an ending that is merely close to report.
        EXPECT_EQ(logOf([&] { report(*states, {"out_bin_switch", type, R"({"val":3})"}); }), "") << type;
    }
    flush();
    EXPECT_EQ(rows(), std::vector<std::string>{"binary|single||1||||-"});
    // The rows alone would not show a change that reached memory but was not queued for writing,
    // so the JSON report is checked too. Its val_t is empty because the baseline report gave none.
    EXPECT_EQ(reportedValues(states->toJson()), std::vector<std::string>{R"(out_bin_switch.binary {"val":1,"val_t":""})"});
}

// Covers the log line of the correction; the table of the first test covers the key that results,
// heat instead of type. A water heater with the same storage member keeps the key type.
TEST_F(DeviceStatesTest, ThermostatSetpointKeyedTypeIsCorrectedWithAWarning)
{
    auto states = load();
    const std::string log = logOf([&] {
        report(*states, {"thermostat", "evt.setpoint.report",
                         R"({"val":{"type":"cool"},"storage":{"strategy":"aggregate","sub_value":"type"}})"});
    });
    EXPECT_EQ(log, "Device states: discarding invalid sub_value='type' for thermostat setpoint strategy\n");
}

// An attribute has one strategy at a time, so values filed under the old one cannot stay beside
// those of the new one. The test goes from aggregate to split twice, first with new values to
// store and then with none.
TEST_F(DeviceStatesTest, ChangedStrategyDropsTheEarlierValuesInMemoryAndAtTheNextWriteBack)
{
    auto states = load();
    // The explicit storage member overrides the split default of config, so the whole object is
    // kept as one value under k.
    report(*states, {"dev_sys", "evt.config.report", R"({"val":{"a":1},"storage":{"strategy":"aggregate","sub_value":"k"}})"});
    flush();
    ASSERT_EQ(rows(), std::vector<std::string>{R"(config|aggregate|k|{"a":1}||||-)"});

    // Without a storage member the default is back: the object is split into x and y, and k must
    // be gone from memory before anything is written.
    report(*states, {"dev_sys", "evt.config.report", R"({"val":{"x":1,"y":2}})"});
    EXPECT_EQ(reportedValues(states->toJson()),
              (std::vector<std::string>{R"(dev_sys.config {"val":{"x":1},"val_t":""})",
                                        R"(dev_sys.config {"val":{"y":2},"val_t":""})"}));
    flush();
    EXPECT_EQ(rows(), (std::vector<std::string>{R"(config|split|x|{"x":1}||||-)", R"(config|split|y|{"y":2}||||-)"}));

    // A split report without an object drops the values all the same, and the drop is
    // written even though nothing else of the device changes.
    report(*states, {"dev_sys", "evt.config.report", R"({"val":5,"storage":{"strategy":"aggregate","sub_value":"k"}})"});
    // Stores the aggregate value k again, so there is a row for the next report to remove.
    flush();
    // The number 5 has no members to split, so this report adds no value; what it does is change
    // the strategy, which empties the attribute.
    report(*states, {"dev_sys", "evt.config.report", R"({"val":5})"});
    EXPECT_EQ(reportedValues(states->toJson()), std::vector<std::string>{});
    // Runs the clock instead of calling flush(), which shows that the removal alone is enough to
    // schedule a write-back.
    FakeClock::runUntil(callbacks, 60);
    EXPECT_EQ(rows(), std::vector<std::string>{});
    // The attribute's row outlives its values and already carries the new strategy.
    EXPECT_EQ(select("SELECT deviceStateStrategyName FROM DeviceStateAttribute NATURAL JOIN DeviceStateStrategy;"),
              std::vector<std::string>{"split"});
}

// The times are absolute seconds of the fake clock. A switch report asks for a write-back within
// 60 seconds, a meter or sensor report within 600, and the earliest request decides for the whole
// device.
TEST_F(DeviceStatesTest, WriteBackComesAfterSixtySecondsOrTenMinutesAndIsOnlyBroughtForward)
{
    auto states = load();
    // Reported at 0, this would be written at 600 if nothing else came.
    report(*states, {"meter_elec", "evt.meter.report", R"({"val":1,"props":{"unit":"W"}})"});
    FakeClock::runUntil(callbacks, 100);
    // Reported at 100 with a 60 second limit, so the write-back moves forward from 600 to 160.
    report(*states, {"out_bin_switch", "evt.binary.report", R"({"val":true})"});
    FakeClock::runUntil(callbacks, 150);
    // Must not push the write-back out again, yet its value 2 has to be in it, because the write
    // takes what memory holds at that moment.
    report(*states, {"meter_elec", "evt.meter.report", R"({"val":2,"props":{"unit":"W"}})"});
    FakeClock::runUntil(callbacks, 159);
    // One second before the due time nothing may be stored, not even the meter value that has
    // waited since 0.
    EXPECT_EQ(rows().size(), 0u);
    FakeClock::runUntil(callbacks, 160);
    EXPECT_EQ(rows(), (std::vector<std::string>{"binary|single||true||||-", R"(meter|aggregate|W|2||{"unit":"W"}||-)"}));

    // Sent at 160 after the earlier write-back is done, so the long limit applies anew: 160 + 600
    // = 760.
    report(*states, {"sensor_temp", "evt.sensor.report", R"({"val":21})"});
    FakeClock::runUntil(callbacks, 759);
    EXPECT_EQ(rows().size(), 2u);
    FakeClock::runUntil(callbacks, 760);
    EXPECT_EQ(rows().size(), 3u);
}

// The write-back belongs to the states object and ends with it; a deferred action that outlived it
// would work on a destroyed object.
TEST_F(DeviceStatesTest, DestroyedStatesDropWhatWasNotWritten)
{
    // load() returns a temporary that is destroyed at the end of this statement, while its write
    // is still pending.
    load()->onEvent(service("out_bin_switch"), "evt.binary.report", R"({"val":true})");
    flush();
    EXPECT_EQ(rows().size(), 0u);
}

// A switch's "on" whose write-back meets a full disk stays waiting, and is written once the
// disk takes it: a device loaded from the file then shows it.
TEST_F(DeviceStatesTest, AWriteBackTheStorageFailedIsWrittenOnceTheDiskTakesIt)
{
    FailingVfs vfs;
    ScratchFolder scratch;
    // Replaces the fixture's database by one in a real file, since a disk failure needs file
    // writes to act on and the states must be loaded from the file again later.
    db = std::make_shared<Database>(scratch.file("live.sqlite"), &callbacks);
    // A fatal assertion inside a helper returns from the helper alone; this wrapper ends the test
    // too, so it does not go on with a half prepared database.
    ASSERT_NO_FATAL_FAILURE(prepare(*db));
    auto states = load();
    report(*states, {"out_bin_switch", "evt.binary.report", R"({"val":true})"});
    // Comes after prepare() and the report, so the tables are already in the file and the
    // write-back is what fails.
    vfs.failWritesFrom(1);
    // 60 is when the switch's write-back falls due, so the failing attempt happens inside this
    // call and its log is caught.
    const std::string log = logOf([&] { FakeClock::runUntil(callbacks, 60); });
    EXPECT_NE(log.find("deferred writes could not be stored: kept"), std::string::npos) << log;
    vfs.heal();
    // The failed attempt must leave no partial rows, and healing the disk writes nothing by
    // itself.
    EXPECT_EQ(rows().size(), 0u);
    // Tries the kept write at once instead of waiting for the logged retry time; the result true
    // stands for everything stored.
    EXPECT_TRUE(db->deferredActions().flush());
    EXPECT_EQ(rows(), (std::vector<std::string>{"binary|single||true||||-"}));
    // A new object built from the tables, so the check below cannot be met by what the old one
    // still had in memory.
    states = load();
    EXPECT_EQ(reportedValues(states->toJson()),
              (std::vector<std::string>{R"(out_bin_switch.binary {"val":true,"val_t":""})"}));
    // The file closes before its file system goes.
    states.reset();
    // db is a fixture member and would outlive the local vfs and scratch folder, hence the
    // explicit reset here.
    db.reset();
}

// A full disk under a home of many devices: each retry of the kept write-backs costs the same
// few log lines, however many devices wait, and comes when the log said it would.
TEST_F(DeviceStatesTest, AFullDiskCostsAFewLinesARetryAtTheLoggedBackOff)
{
    FailingVfs vfs;
    ScratchFolder scratch;
    db = std::make_shared<Database>(scratch.file("live.sqlite"), &callbacks);
    ASSERT_NO_FATAL_FAILURE(prepare(*db));
    std::vector<std::unique_ptr<DeviceStates>> home;
    // Ids 100 to 159 make 60 devices. Each needs its own device row first, and each has its own
    // states object with its own pending write-back on the shared database.
    for (int id = 100; id < 160; ++id) {
        const std::string device = "INSERT INTO device (deviceId, model) VALUES (" + std::to_string(id) + ", 'vesk');";
        ASSERT_TRUE(db->exec(device.c_str()));
        home.push_back(std::make_unique<DeviceStates>(id, db));
        // Three services per device with one value each, so 60 * 3 = 180 values wait for the disk.
        for (const char* name : {"out_bin_switch", "sensor_temp", "meter_elec"})
            home.back()->onEvent(service(name), "evt.binary.report", R"({"val":true})");
    }
    // Set after the loop because the device rows are inserted directly and have to succeed.
    vfs.failWritesFrom(1);
    std::vector<std::size_t> linesPerRun;
    std::int64_t due = 60;
    // The announced wait doubles after each failed run, so the attempts fall at 60, 90, 150, 270
    // and 510 seconds.
    for (const int announced : {30, 60, 120, 240, 480}) {
        // Up to one second before the announced time there must be silence, which rules out a
        // retry that comes early or a device that logs on its own.
        EXPECT_EQ(logOf([&] { FakeClock::runUntil(callbacks, due - 1); }), "") << due;
        const std::string log = logOf([&] { FakeClock::runUntil(callbacks, due); });
        EXPECT_NE(log.find("kept, to be tried again in " + std::to_string(announced) + " s"), std::string::npos)
            << due << log;
        linesPerRun.push_back(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')));
        // The next attempt is expected exactly when the log promised it: after the run at 60
        // announced 30, that is 90.
        due += announced;
    }
    // Ten lines for 60 waiting devices shows that the cost does not grow with their number.
    EXPECT_LE(linesPerRun.front(), 10u);
    // Counts the runs that logged as many lines as the first one; 5 means that all five runs did.
    EXPECT_EQ(std::count(linesPerRun.begin(), linesPerRun.end(), linesPerRun.front()), 5);
    vfs.heal();
    EXPECT_TRUE(db->deferredActions().flush());
    // Nothing was lost or stored twice over the five failures: 60 devices with three values each.
    EXPECT_EQ(select("SELECT COUNT(*) FROM DeviceStateValue;"), std::vector<std::string>{"180"});
    // The states go before the database they were built on, and both before the local file system
    // at the end of the test.
    home.clear();
    db.reset();
}

TEST_F(DeviceStatesTest, ReportShowsEveryServiceAttributeAndValue)
{
    auto states = load();
    // A device without reports still gives its id and an empty services array, not a null or a
    // missing member.
    EXPECT_EQ(HL::toJsonText(states->toJson()), R"({"id":7,"services":[]})");
    report(*states, {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1,"props":{"unit":"W"},"tags":["a"]})"});
    // With no unit this report goes under the empty key, so it stands beside the value for W
    // instead of replacing it. Its empty props and tags are left out of the JSON.
    report(*states, {"meter_elec", "evt.meter.report", R"({"val":2,"props":{},"tags":[]})"});
    const Json::Value device = states->toJson();
    ASSERT_EQ(device["services"].size(), 1u);
    const Json::Value& meter = device["services"][0];
    EXPECT_EQ(meter["addr"], "/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:3_0");
    EXPECT_EQ(meter["name"], "meter_elec");
    EXPECT_EQ(meter["attributes"][0]["name"], "meter");
    // The time is checked for its kind alone, since its text depends on the clock; the strings of
    // reportedValues below carry no ts for the same reason.
    EXPECT_TRUE(meter["attributes"][0]["values"][0]["ts"].isString());
    EXPECT_EQ(reportedValues(device), (std::vector<std::string>{
                                          R"(meter_elec.meter {"props":{"unit":"W"},"tags":["a"],"val":1,"val_t":"float"})",
                                          R"(meter_elec.meter {"val":2,"val_t":""})"}));
}

TEST_F(DeviceStatesTest, ClearForgetsEverythingAndAFailureIsLogged)
{
    auto states = load();
    report(*states, {"out_bin_switch", "evt.binary.report", R"({"val":true})"});
    // Puts a row into the tables first, so that clear() has something to delete there and not just
    // in memory.
    flush();
    states->clear();
    EXPECT_EQ(HL::toJsonText(states->toJson()), R"({"id":7,"services":[]})");
    // Read without a flush in between: clear() deletes the stored rows itself and does not defer
    // it.
    EXPECT_EQ(select("SELECT COUNT(*) FROM DeviceStateService;"), std::vector<std::string>{"0"});
    // A write-back left over from before the clear would bring the value back here.
    flush();
    EXPECT_EQ(rows().size(), 0u);
    // Clearing states that are already empty must be accepted as well.
    states->clear();

    // A database without the tables cannot be cleared.
    auto bare = std::make_shared<Database>(":memory:", &callbacks);
    std::unique_ptr<DeviceStates> unstorable;
    // The log of the construction is caught and dropped, so the check below sees what clear()
    // itself reports.
    logOf([&] { unstorable = std::make_unique<DeviceStates>(7, bare); });
    const std::string log = logOf([&] { unstorable->clear(); });
    EXPECT_NE(log.find("Device states: failed to clear the stored device states\n"), std::string::npos) << log;
}

// Two states with the same device id work on two databases in turn. The values differ, 1 here and
// 2 there, so a statement run against the wrong database would show in one of the two checks.
TEST_F(DeviceStatesTest, StatementsFollowTheDatabaseTheyAreAskedFor)
{
    auto other = std::make_shared<Database>(":memory:", &callbacks);
    // The second database gets its setup script, its tables and the row of device 7 by hand, as
    // the fixture's load() serves the first one.
    ASSERT_TRUE(other->exec(Database::OPEN_TIME_SCRIPT));
    ASSERT_TRUE(Migration::migrate(*other));
    ASSERT_TRUE(other->exec("INSERT INTO device (deviceId, model) VALUES (7, 'vesk');"));
    auto here = load();
    DeviceStates there(7, other);
    here->onEvent(service("out_bin_switch"), "evt.binary.report", R"({"val":1})");
    there.onEvent(service("out_bin_switch"), "evt.binary.report", R"({"val":2})");
    other->deferredActions().flush();
    flush();
    EXPECT_EQ(rows(), std::vector<std::string>{"binary|single||1||||-"});
    // Reads through a newly built object, so the 2 has to come from the other database's tables
    // and not from the memory of there.
    EXPECT_EQ(DeviceStates(7, other).toJson()["services"][0]["attributes"][0]["values"][0]["val"], 2);
}

// The driver hands over the message it parsed; what is filed must be what the text gives.
TEST_F(DeviceStatesTest, AParsedMessageIsFiledAsItsText)
{
    // Chosen for where two JSON readers may differ: a negative zero, escapes and a zero character
    // in a text, and numbers at the edges of the 32 and 64 bit integers, such as
    // 18446744073709551615, the largest unsigned one, and the next number, which no longer fits.
    // Malformed storage members and a type that is no report are in the list so that the logs are
    // compared too.
    const char* payloads[] = {
        R"({"type":"evt.meter.report","serv":"meter_elec","val_t":"float","val":1.5,"props":{"unit":"kWh"},"tags":["t"]})",
        R"({"type":"evt.meter.report","serv":"meter_elec","val_t":"int","val":-0,"storage":{"sub_value":"neg"}})",
        R"({"type":"evt.config.report","serv":"dev_sys","val_t":"str_map","val":{"b":"\u00e9\"\\","a":"\u0000"}})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"object","val":[2147483647,2147483648,-9223372036854775808,18446744073709551615,18446744073709551616,1e-320]})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"object","val":{"deep":[{"n":-1e300}]},"storage":7})",
        R"({"type":"evt.lvl.report","serv":"out_lvl_switch","val_t":"int","val":3,"storage":{"strategy":"bogus"}})",
        R"({"type":"evt.scene","serv":"scene_ctrl","val_t":"int","val":1})",
        // A whole bus message: the members no reader takes are left out of the message.
        R"({"serv":"meter_elec","type":"evt.meter.report","val_t":"float","val":10.5,"props":{"unit":"W"},"tags":[],"src":"zw","ver":"1","uid":"u1","ctime":"2026-12-12T02:00:00+0000"})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":2,"props":[1,{"a":"b"}],"tags":{"t":[1]},"x":{"storage":{"strategy":"split"}}})",
        // A name with an escape is read by the parser.
        R"({"type":"evt.meter.report","serv":"meter_elec","val_t":"float","val":1,"props":{"unit":"W"},"storage":{"sub_value":"e"},"src":"zw"})",
    };
    for (const char* payload : payloads) {
        const VeskMessage message = VeskMessage::parse(std::string_view(payload));
        const VeskService reporter = service(message.serv);
        // Both objects are new for each payload and are destroyed unwritten, so nothing filed by
        // one payload reaches the next.
        DeviceStates fromText(7, db);
        DeviceStates fromMessage(7, db);
        const std::string textLog = logOf([&] { fromText.onEvent(reporter, message.type, payload); });
        // The same event through the overload that takes the parsed message; the log and the
        // report must not show which way was taken.
        const std::string messageLog = logOf([&] { fromMessage.onEvent(reporter, message.type, message); });
        EXPECT_EQ(messageLog, textLog) << payload;
        EXPECT_EQ(reportedValues(fromMessage.toJson()), reportedValues(fromText.toJson())) << payload;
    }
    // A number the text reader refuses never becomes a message either.
    EXPECT_THROW(VeskMessage::parse(std::string_view(R"({"type":"evt.x.report","serv":"s","val_t":"float","val":1e400})")),
                 std::exception);
}

// A report's value is converted to the stored tree only when it changed: a sequence of
// reports with changes and repeats must be filed, reported and written back exactly as
// their texts are.
TEST_F(DeviceStatesTest, ParsedMessagesInSequenceAreFiledAndWrittenAsTheirTexts)
{
    // The order matters, since each report is judged against the value the ones before it left.
    // The lvl run goes from int 1 to float 1.0, then -0.0, 0.0 and int 0: equal as numbers but not
    // as stored text, so a plain numeric comparison would wrongly take some of them for repeats.
    // The meter run changes props or tags while the value stays 1.6.
    const Report reports[] = {
        {"out_bin_switch", "evt.binary.report", R"({"val_t":"bool","val":true,"props":{},"tags":[]})"},
        {"out_bin_switch", "evt.binary.report", R"({"val_t":"bool","val":true,"props":{},"tags":[]})"},
        {"out_bin_switch", "evt.binary.report", R"({"val_t":"bool","val":false})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"int","val":1})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"float","val":1.0})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"float","val":-0.0})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"float","val":0.0})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"int","val":0})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"int","val":2147483648})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"int","val":-2147483649})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"int","val":18446744073709551615})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"string","val":"1"})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"null","val":null})"},
        {"out_lvl_switch", "evt.lvl.report", R"({"val_t":"null"})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.5,"props":{"unit":"W"},"tags":["t"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":2,"props":{"unit":"kWh"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.5,"props":{"unit":"W"},"tags":["t"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.5,"props":{"unit":"W"},"tags":["u"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.5,"props":{"unit":"W","x":"y"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"}})"},
        // Props and tags as texts, null, missing or of another kind, one after the other.
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":["a","b"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":["b","a"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":["b"]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W","a":"é"},"tags":[]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W","a":"é"},"tags":null})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W","b":"é"},"tags":[""]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":"t"})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":[""]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"},"tags":["",""]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":null,"tags":[]})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":"W"})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":""}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"float","val":1.6,"props":{"unit":"W"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"string","val":"1.6","props":{"unit":"W"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"string","val":"1.6","props":{"unit":"W"}})"},
        {"meter_elec", "evt.meter.report", R"({"val_t":"string","val":"1.7","props":{"unit":"W"}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"smoke","status":"activ"}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"overheat","status":"activ"}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"smoke","status":"deactiv"}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"smoke","status":"deactiv"}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"status":"activ","event":"smoke","n":[1,{}]}})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":{"event":"heat","status":"activ"},"props":{"event":"x"},"tags":["t"]})"},
        {"alarm_fire", "evt.alarm.report", R"({"val_t":"str_map","val":"heat","props":{"event":"y"}})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":"1","b":"\u00e9\"\\"}})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":"1","b":"\u00e9\"\\"}})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":"3","c":["x"]},"tags":["t"]})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":"3"},"props":{"p":"q"},"tags":["t"]})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":"3"},"props":{"p":"r"},"tags":null})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":"not an object"})"},
        {"dev_sys", "evt.config.report", R"({"val_t":"str_map","val":{"a":{"a":1}}})"},
        {"dev_sys", "evt.group.report", R"({"val_t":"object","val":{"group":"g1","members":[1,2]}})"},
        {"dev_sys", "evt.group.report", R"({"val_t":"object","val":{"group":"g1","members":[1,2,3]}})"},
        {"thermostat", "evt.setpoint.report", R"({"val_t":"object","val":{"type":"heat","temp":21.5}})"},
        {"thermostat", "evt.setpoint.report",
         R"({"val_t":"object","val":{"type":"heat","temp":21.5},"storage":{"strategy":"aggregate","sub_value":"type"}})"},
        {"water_heater", "evt.setpoint.report",
         R"({"val_t":"object","val":{"type":"eco","temp":50},"storage":{"strategy":"aggregate","sub_value":"type"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":21.5,"storage":{"sub_value":"inside"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":21.5,"storage":{"strategy":"split"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"object","val":{"in":21.5,"out":-3},"storage":{"strategy":"split"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"object","val":{"in":21.5,"out":-3.0},"storage":{"strategy":"split"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":22,"storage":{"strategy":"skip"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":22,"storage":{"strategy":"single"}})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":"float","val":22})"},
        {"sensor_temp", "evt.sensor.report", R"({"val_t":7,"val":22,"props":null,"tags":null})"},
    };
    // Filled in by compareRoads and checked at the end.
    std::size_t rowsWritten = 0;
    compareRoads(
        [&](DeviceStates& fromText, DeviceStates& fromMessage) {
            // Both objects live through the whole list and are compared after each report, so a
            // failure names the report where the two first part.
            for (const Report& report : reports) {
                SCOPED_TRACE(report.payload);
                // Puts type and serv in front of the listed members: substr(1) drops the payload's
                // opening brace, so {"val":1} becomes {"type":"...","serv":"...","val":1}. This
                // needs payloads that start with a brace and have at least one member, or the
                // comma would be left dangling.
                const std::string payload = R"({"type":")" + std::string(report.type) + R"(","serv":")" +
                                            report.service + R"(",)" + std::string(report.payload).substr(1);
                const VeskMessage message = VeskMessage::parse(std::string_view(payload));
                const VeskService reporter = service(report.service);
                const std::string textLog = logOf([&] { fromText.onEvent(reporter, message.type, payload); });
                const std::string messageLog = logOf([&] { fromMessage.onEvent(reporter, message.type, message); });
                EXPECT_EQ(messageLog, textLog);
                // Fatal, because later reports build on this state and would just repeat the first
                // difference. It leaves the lambda, not the test.
                ASSERT_EQ(reportedValues(fromMessage.toJson()), reportedValues(fromText.toJson()));
            }
        },
        rowsWritten);
    // Two empty tables would also be equal, so this makes sure that the comparison had rows to
    // work on.
    EXPECT_GT(rowsWritten, 10u);
}

// --- loading

TEST_F(DeviceStatesTest, LoadReadsEveryValueWithItsClearTime)
{
    // The last two arguments are the time of the value and the time it was cleared. Leaving out
    // the second, as for heat, must give a value without a cleared member.
    seed("alarm_fire", "alarm", "aggregate", "smoke", R"({"event":"smoke","status":"activ"})", "100", "200");
    seed("alarm_fire", "alarm", "aggregate", "heat", R"({"event":"heat","status":"activ"})", "100");
    // A text in place of the time makes this row unreadable. It is left out while the other two
    // still load, hence the size of 2 below.
    seed("alarm_fire", "alarm", "aggregate", "bad", "{}", "'soon'");
    auto states = load();
    const Json::Value device = states->toJson();
    EXPECT_EQ(device["services"][0]["name"], "alarm_fire");
    std::vector<std::string> values = reportedValues(device);
    ASSERT_EQ(values.size(), 2u);
    // Compares the start and the value apart and skips the formatted time between them. The text
    // starts with cleared because the members are written in alphabetical order.
    EXPECT_EQ(values[0].find(R"(alarm_fire.alarm {"cleared":")"), 0u) << values[0];
    EXPECT_NE(values[0].find(R"("val":{"event":"smoke","status":"activ"})"), std::string::npos) << values[0];
    EXPECT_EQ(values[1], R"(alarm_fire.alarm {"val":{"event":"heat","status":"activ"},"val_t":"str_map"})");
}

TEST_F(DeviceStatesTest, StrategyInferredAtLoadIsWrittenWithTheNextReportThatNamesIt)
{
    // Rows without a stored strategy. Loading infers one from the attribute, single for binary and
    // aggregate for alarm, and the tables get it with the next report.
    seed("out_bin_switch", "binary", "NULL", "", "true", "100");
    seed("alarm_fire", "alarm", "NULL", "smoke", R"({"event":"smoke"})", "100");
    seed("alarm_fire", "alarm", "NULL", "heat", R"({"event":"heat"})", "100");
    auto states = load();
    report(*states, {"out_bin_switch", "evt.binary.report", R"({"val":false})"});
    report(*states, {"alarm_fire", "evt.alarm.report", R"({"val":{"event":"heat"}})"});
    flush();
    // The report named heat alone, yet smoke shows aggregate too, because the strategy is kept
    // with the attribute and not with the value. The smoke row keeps its seeded str_map, while
    // heat takes the empty val_t of its report.
    EXPECT_EQ(rows(), (std::vector<std::string>{R"(alarm|aggregate|heat|{"event":"heat"}||||-)",
                                                R"(alarm|aggregate|smoke|{"event":"smoke"}|str_map|||-)",
                                                "binary|single||false||||-"}));
}

TEST_F(DeviceStatesTest, OldSetpointKeysAreMovedToTheSetpointType)
{
    // The water heater's value under the empty key moves to its type; the stored row goes
    // with the next report of that type.
    seed("water_heater", "setpoint", "aggregate", "", R"({"type":"heat","temp":"50"})", "100");
    // This key is already a setpoint type, so the value stays there although its content names no
    // type.
    seed("water_heater", "setpoint", "aggregate", "eco", R"({"temp":"45"})", "100");
    // The thermostat's newer value under its type keeps its content.
    seed("thermostat", "setpoint", "aggregate", "type", R"({"type":"heat","temp":"19"})", "100");
    // Time 200 against 100 for the value under the key type: both belong under heat, and the newer
    // temp of 21 wins over 19.
    seed("thermostat", "setpoint", "aggregate", "heat", R"({"type":"heat","temp":"21"})", "200");
    auto states = load();
    // The move is visible in memory straight after loading, with one value left per service and
    // type.
    EXPECT_EQ(reportedValues(states->toJson()),
              (std::vector<std::string>{R"(thermostat.setpoint {"val":{"temp":"21","type":"heat"},"val_t":"str_map"})",
                                        R"(water_heater.setpoint {"val":{"temp":"45"},"val_t":"str_map"})",
                                        R"(water_heater.setpoint {"val":{"temp":"50","type":"heat"},"val_t":"str_map"})"}));
    // These two reports name heat, which lets the write-back also remove the rows under the old
    // keys, the empty one and type.
    report(*states, {"water_heater", "evt.setpoint.report", R"({"val":{"type":"heat","temp":"55"}})"});
    report(*states, {"thermostat", "evt.setpoint.report", R"({"val":{"type":"heat","temp":"22"}})"});
    flush();
    // rows() does not show the service, so the two heat rows are the thermostat's with 22 and the
    // water heater's with 55. No row is left under the empty key or under type.
    EXPECT_EQ(rows(), (std::vector<std::string>{R"(setpoint|aggregate|eco|{"temp":"45"}|str_map|||-)",
                                                R"(setpoint|aggregate|heat|{"temp":"22","type":"heat"}||||-)",
                                                R"(setpoint|aggregate|heat|{"temp":"55","type":"heat"}||||-)"}));
}

TEST_F(DeviceStatesTest, SetpointMovedFromAnOlderKeyTakesTheNewerContent)
{
    // The reverse of the test before: the old key holds the newer value, 300 against 200, so its
    // content replaces that of heat and its clear time of 400 moves with it.
    seed("thermostat", "setpoint", "aggregate", "type", R"({"type":"heat","temp":"19"})", "300", "400");
    seed("thermostat", "setpoint", "aggregate", "heat", R"({"type":"heat","temp":"21"})", "200");
    // No type to move to: the value is not loaded.
    seed("water_heater", "setpoint", "aggregate", "", R"({"temp":"50"})", "100");
    // x is not one of the old keys, so nothing has to be moved and the value is loaded as it is,
    // even though it is an array.
    seed("water_heater", "setpoint", "aggregate", "x", R"(["not an object"])", "100");
    auto states = load();
    std::vector<std::string> values = reportedValues(states->toJson());
    // One merged thermostat value and the water heater's array; the value under the empty key is
    // gone.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].find(R"(thermostat.setpoint {"cleared":")"), 0u) << values[0];
    EXPECT_NE(values[0].find(R"("val":{"temp":"19","type":"heat"})"), std::string::npos) << values[0];
    EXPECT_EQ(values[1], R"(water_heater.setpoint {"val":["not an object"],"val_t":"str_map"})");
}

// Here the old key and the target key are the same word. A move that wrote the target and then
// removed the source would lose the value.
TEST_F(DeviceStatesTest, SetpointWhoseTypeIsItsOwnKeyStaysWhereItIs)
{
    seed("thermostat", "setpoint", "aggregate", "type", R"({"type":"type","temp":"19"})", "300");
    auto states = load();
    EXPECT_EQ(reportedValues(states->toJson()),
              std::vector<std::string>{R"(thermostat.setpoint {"val":{"temp":"19","type":"type"},"val_t":"str_map"})"});
    // A report of this type must replace the value under the key type, leaving one row and not a
    // second one beside it.
    report(*states, {"thermostat", "evt.setpoint.report", R"({"val":{"type":"type","temp":"20"}})"});
    flush();
    EXPECT_EQ(rows(), std::vector<std::string>{R"(setpoint|aggregate|type|{"temp":"20","type":"type"}||||-)"});
}

} // namespace
