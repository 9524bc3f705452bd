// A thing and its Vesk device stored before the daemon starts: loading, the road of the
// adapter's reports to one change notification each, the stored state across a restart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

// Drives a running daemon from both sides: reports go in over the bus under the addresses built
// here, and the notifications and answers they cause are read through an app client. The builders
// make the JSON of services and reports, while the fixtures either store a thing beforehand or let
// an inclusion report add one. A check notes the app's frame count, publishes, then waits for a
// frame from that count on, so a quick notification is not missed. That a report notified nothing
// is shown by a marker reading sent after it. The database is read while the daemon is stopped.
constexpr const char* serviceBase = "/rt:dev/rn:zw/ad:1/sv:";

std::string serviceAddress(const std::string& name)
{
    // The name "battery" gives /rt:dev/rn:zw/ad:1/sv:battery/ad:12_0; the 12 matches the address
    // under which the fixture stores its thing.
    return serviceBase + name + "/ad:12_0";
}

// Without props or interfaces the service still carries both members, as an empty object and an
// empty array.
json service(const std::string& name, json props = json::object(), json interfaces = json::array())
{
    json list = json::array();
    // "evt.error.report" becomes {"msg_t": "evt.error.report"}; the daemon's answer lists the
    // plain names again under "intf".
    for (const auto& type : interfaces) list.push_back({{"msg_t", type}});
    return {{"name", name}, {"address", serviceAddress(name)}, {"groups", {"ch_1"}}, {"enabled", true},
            {"props", props}, {"interfaces", list}};
}

// Tests depend on details of this list: the sup_events of alarm_fire come back as supportedAlarms,
// door_lock is the device type expected after loading, and vendor_magic has to stay a name the
// driver does not know. A service changed here can fail a test that never mentions it.
json inclusionReport()
{
    json services = json::array({
        service("dev_sys", json::object(), {"evt.error.report"}),
        service("out_bin_switch"),
        service("meter_elec", {{"sup_units", {"W", "kWh"}}}),
        service("sensor_temp", {{"sup_units", {"C"}}}),
        service("battery"),
        service("door_lock"),
        service("color_ctrl", {{"sup_components", {"red", "green", "blue"}}}),
        service("alarm_fire", {{"sup_events", {"smoke"}}}),
        service("vendor_magic"),
    });
    return zwaveInclusionReport("Multi Sensor", {"ch_1"}, services);
}

// Props left out are sent as null, not omitted, and so are the tags. The value type is sent as
// given, which lets a test pair a service with a type it does not accept.
json report(const std::string& serviceName, const std::string& type, const std::string& valueType, json value,
            json props = nullptr)
{
    return {{"serv", serviceName}, {"type", type}, {"val_t", valueType}, {"val", value}, {"props", props},
            {"tags", nullptr}};
}

// The id ties the match to device 1, the row the fixture inserts. The command separates changes of
// state ("set") from raw reports ("vesk").
bool isDeviceNotify(const json& frame, const char* cmd)
{
    return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == cmd &&
           field(frame, "/msg/data/component") == "device" && field(frame, "/msg/data/id") == 1;
}

// The changed members a notification names, without the report time.
std::set<std::string> changesOf(const json& frame)
{
    std::set<std::string> names;
    // Held in a local because items() refers to the json it is called on, which must live as long
    // as the loop.
    const json changes = field(frame, "/msg/data/changes");
    for (const auto& [name, value] : changes.items()) {
        // Whether the time stamp is among the changes depends on the clock, so keeping it would
        // make the exact comparisons of the tests unsteady.
        if (name != "timestamp") names.insert(name);
    }
    return names;
}

// Starts the daemon on a database that already holds thing 1 at address 12 and its device 1, so a
// test begins with a loaded device and needs no inclusion.
class VeskDeviceTest : public AppFixture {
protected:
    void SetUp() override
    {
        // DaemonFixture's SetUp is called in place of AppFixture's because the rows must be in the
        // database before the daemon loads it; startDaemon() therefore comes last.
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            // The block ends this object's life before the daemon starts on the same database.
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "12", inclusionReport().dump())));
            // The veskGroup must be the group named in the services, since it decides which of the
            // thing's services belong to this device.
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                      "VALUES (1, 'vesk', NULL, NULL, 1, 'ch_1');"));
        }
        startDaemon();
    }

    // The outer "param" is the device, the inner one holds its property values.
    json deviceParam() { return answer({{"cmd", "get"}, {"component", "device"}, {"id", 1}})["param"]["param"]; }

    // Speaks as the device would: the event prefix is followed by the service's address. A failed
    // ASSERT returns from this helper only, and the calling test goes on.
    void publish(const std::string& serviceName, const json& message)
    {
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + serviceAddress(serviceName), message.dump()));
    }

    // The first device notification after `from`.
    std::optional<json> nextNotify(size_t from)
    {
        // Take the count for the start index before publishing. After a timeout the result is
        // empty, so callers assert it before use.
        return app.waitFor([](const json& frame) { return isDeviceNotify(frame, "set"); }, kWait, from);
    }

    // Reports a new energy reading and waits for its notification: whatever was published
    // before it and notified nothing shows no notification before this one.
    void expectNothingNotifiedSince(size_t from, const char* what)
    {
        // Every call needs a value not sent before, because an unchanged reading notifies nothing:
        // the first call sends 1.0, the second 2.0. gtest builds a new fixture for each test, so
        // the count starts at 0 again.
        marker_ += 1.0;
        publish("meter_elec", report("meter_elec", "evt.meter.report", "float", marker_, {{"unit", "kWh"}}));
        // The marker went out last, so a notification caused by, say, an earlier battery report
        // would be found first and name other changes than energy.
        const std::optional<json> frame = nextNotify(from);
        ASSERT_TRUE(frame) << what;
        EXPECT_EQ(changesOf(*frame), std::set<std::string>{"energy"}) << what << ": " << frame->dump();
    }

    double marker_ = 0;
};

TEST_F(VeskDeviceTest, LoadsTheThingAndItsDeviceFromTheDatabase)
{
    const json thing = answer({{"cmd", "get"}, {"component", "thing"}, {"id", 1}});
    ASSERT_EQ(thing["success"], true) << thing.dump();
    const json& param = thing["param"];
    EXPECT_EQ(param["id"], 1);
    EXPECT_EQ(param["name"], "Multi Sensor");
    EXPECT_EQ(param["addr"], "/rn:zw/ad:1/ad:12");
    EXPECT_EQ(param["vesk"], json::parse(R"({"address": "12", "adapter_service": "zwave-ad"})"));
    EXPECT_EQ(param["devices"], json::parse("[1]"));
    EXPECT_TRUE(param["room"].is_null());
    EXPECT_EQ(param["added_at"], "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(param["props"]["product_hash"], "zw_1_2_3");
    // These members are present with the value null. Indexing a const json with a key it lacks is
    // not allowed, so a dropped member would not simply read as null.
    EXPECT_TRUE(param["props"]["security"].is_null());
    EXPECT_TRUE(param["props"]["serial_no"].is_null());
    EXPECT_TRUE(param["props"]["prop_set"].is_null());
    // Pins the number of members, so that one added or dropped without a check of its own is
    // noticed too.
    EXPECT_EQ(param["props"].size(), 13u);

    const json device = answer({{"cmd", "get"}, {"component", "device"}, {"id", 1}})["param"];
    EXPECT_EQ(device["thing"], 1);
    EXPECT_EQ(device["vesk"], json::parse(R"({"adapter": "zwave-ad", "address": "12", "group": "ch_1"})"));
    // The temperature service is the thing's main sensor; the same choice is read back from
    // ThingMainSensor at the end of the test.
    EXPECT_EQ(device["services"]["sensor_temp"]["props"]["thing_role"], "main");
    // Asked with contains() because a const json must not be indexed with an absent key.
    EXPECT_FALSE(device["services"]["meter_elec"]["props"].contains("thing_role"));
    EXPECT_EQ(device["services"]["dev_sys"]["intf"], json::parse(R"(["evt.error.report"])"));
    // No report has come yet, so the time stamp and lock state are null, while the supported
    // alarms are already known from the service's sup_events.
    EXPECT_TRUE(device["param"]["timestamp"].is_null());
    EXPECT_EQ(device["param"]["lockState"], nullptr);
    EXPECT_EQ(device["param"]["supportedAlarms"], json::parse(R"({"fire": ["smoke"]})"));
    // Switch, meter and sensor services are present as well, yet the lock settles the type.
    EXPECT_EQ(device["type"]["type"], "door_lock");

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT serviceAddr FROM ThingMainSensor WHERE thingId = 1;"),
              serviceAddress("sensor_temp"));
}

TEST_F(VeskDeviceTest, ThingEditsAreRefusedWithTheirTextsOrStoredAndAnnounced)
{
    // Each refusal carries exactly one error. A room given as text and a number without a room
    // share one message, and the unknown member color is refused although the name beside it is
    // usable.
    const std::pair<json, const char*> refusals[] = {
        {"text", "param must be an object"},
        {{{"name", ""}}, "invalid param.name"},
        {{{"name", 5}, {"room", nullptr}}, "invalid param.name"},
        {{{"room", "3"}}, "param.room not found"},
        {{{"room", 999}}, "param.room not found"},
        {{{"color", 1}, {"name", "x"}}, "unexpected parameter param['color']"},
    };
    for (const auto& [param, text] : refusals) {
        const json refused = answer({{"cmd", "edit"}, {"component", "thing"}, {"id", 1}, {"param", param}});
        // The text is pasted into the JSON unescaped, which works as long as it holds no double
        // quote or backslash; the quotes in param['color'] are single ones.
        EXPECT_EQ(refused["errors"], json::parse(R"([{"code": null, "msg": ")" + std::string(text) + R"("}])"))
            << param.dump();
    }
    // Not const: the request id is read from it further down to recognise the final answer.
    json rename = {{"cmd", "edit"}, {"component", "thing"}, {"id", 1}, {"param", {{"name", "Hall sensor"}}}};
    const size_t from = app.count();
    const std::optional<json> response = app.request(rename);
    ASSERT_TRUE(response);
    EXPECT_EQ(field(*response, "/msg/data/success"), true);
    const std::optional<json> notify = app.waitFor(
        [](const json& f) { return field(f, "/msg/type") == "notify" && field(f, "/msg/data/component") == "thing"; },
        kWait, from);
    ASSERT_TRUE(notify);
    EXPECT_EQ(field(*notify, "/msg/data/cmd"), "edit");
    EXPECT_EQ(field(*notify, "/msg/data/param/name"), "Hall sensor");
    // The notification came before the answer.
    const auto frames = app.frames();
    // 0 stands for not found. If the answer never shows up, answerAt stays 0 and the comparison
    // after the loop fails.
    size_t notifyAt = 0, answerAt = 0;
    for (size_t index = from; index < frames.size(); ++index) {
        const json frame = json::parse(frames[index], nullptr, false);
        // Parsing without exceptions turns a frame that is not JSON into a discarded value, which
        // is skipped.
        if (frame.is_discarded()) continue;
        if (!notifyAt && field(frame, "/msg/data/component") == "thing") notifyAt = index;
        if (!answerAt && AppClient::isFinalResponseTo(frame, rename["requestId"])) answerAt = index;
    }
    EXPECT_LT(notifyAt, answerAt);
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT thingName FROM Thing WHERE thingId = 1;"), "Hall sensor");
}

// The cases run in order on one device and none undoes another, so the values they leave can be
// checked together at the end.
TEST_F(VeskDeviceTest, EachReportGivesOneNotificationOfItsChanges)
{
    struct Case {
        const char* service;
        json message;
        std::set<std::string> changes;
    };
    // One report can change several members: battery 10 sets the percentage and turns the level to
    // low, and door_is_closed false turns openState to true. The unit picks the member of a meter
    // report: W means wattage, the marker's kWh means energy.
    const Case cases[] = {
        {"out_bin_switch", report("out_bin_switch", "evt.binary.report", "bool", true), {"power"}},
        {"meter_elec", report("meter_elec", "evt.meter.report", "float", 12.5, {{"unit", "W"}}), {"wattage"}},
        {"sensor_temp", report("sensor_temp", "evt.sensor.report", "float", 21.5, {{"unit", "C"}}), {"temperature"}},
        {"battery", report("battery", "evt.lvl.report", "int", 10), {"batteryPercentage", "batteryLevel"}},
        {"door_lock",
         report("door_lock", "evt.lock.report", "bool_map", {{"is_secured", true}, {"door_is_closed", false}}),
         {"lockState", "openState"}},
        {"color_ctrl", report("color_ctrl", "evt.color.report", "int_map", {{"red", 255}, {"green", 128}}), {"color"}},
    };
    for (const Case& c : cases) {
        size_t from = app.count();
        publish(c.service, c.message);
        const std::optional<json> frame = nextNotify(from);
        ASSERT_TRUE(frame) << c.message.dump();
        EXPECT_EQ(changesOf(*frame), c.changes) << frame->dump();
        // The same report again changes nothing.
        from = app.count();
        publish(c.service, c.message);
        expectNothingNotifiedSince(from, c.service);
    }

    // Wrong units, wrong value types and percentages outside 0 to 100. The daemon has to drop them
    // without a notification and keep running.
    const std::pair<const char*, json> unusable[] = {
        {"meter_elec", report("meter_elec", "evt.meter.report", "float", 99.0, {{"unit", "V"}})},
        {"sensor_temp", report("sensor_temp", "evt.sensor.report", "string", "hot", {{"unit", "C"}})},
        {"battery", report("battery", "evt.lvl.report", "int", 101)},
        {"battery", report("battery", "evt.lvl.report", "int", -5)},
        {"door_lock", report("door_lock", "evt.lock.report", "str_map", {{"is_secured", "yes"}})},
        {"color_ctrl", report("color_ctrl", "evt.color.report", "string", "red")},
        {"out_bin_switch", report("out_bin_switch", "evt.binary.report", "string", "true")},
    };
    for (const auto& [serviceName, message] : unusable) {
        const size_t from = app.count();
        publish(serviceName, message);
        expectNothingNotifiedSince(from, serviceName);
    }
    EXPECT_TRUE(daemon.running());

    // Still the values of the usable reports: 12.5 and not 99.0, 10 and not 101 or -5.
    const json param = deviceParam();
    EXPECT_EQ(param["wattage"], 12.5);
    EXPECT_EQ(param["temperature"], 21.5);
    EXPECT_EQ(param["batteryPercentage"], 10);
    EXPECT_EQ(param["batteryLevel"], "low");
    EXPECT_EQ(param["lockState"], "locked");
    // Red is the third number, green the fourth and blue the last; what was not reported is 0.
    EXPECT_EQ(param["color"], json::parse("[0, 0, 255, 128, 0]"));
    EXPECT_FALSE(param["timestamp"].is_null());
}

TEST_F(VeskDeviceTest, AlarmReportsSetAndClearTheAlarm)
{
    size_t from = app.count();
    const json active = report("alarm_fire", "evt.alarm.report", "str_map", {{"event", "smoke"}, {"status", "activ"}});
    publish("alarm_fire", active);
    std::optional<json> frame = nextNotify(from);
    ASSERT_TRUE(frame);
    // One event changes both the smoke flag and the list of active alarms, and both come in a
    // single notification.
    EXPECT_EQ(changesOf(*frame), (std::set<std::string>{"smoke", "alarms"}));
    EXPECT_EQ(field(*frame, "/msg/data/param/param/alarms"), json::parse(R"({"fire": ["smoke"]})"));
    EXPECT_EQ(field(*frame, "/msg/data/param/param/smoke"), true);

    from = app.count();
    publish("alarm_fire", report("alarm_fire", "evt.alarm.report", "str_map", {{"event", "smoke"}, {"status", "deactiv"}}));
    frame = nextNotify(from);
    ASSERT_TRUE(frame);
    EXPECT_EQ(changesOf(*frame), (std::set<std::string>{"smoke", "alarms"}));
    // The kind "fire" goes away with its last event instead of staying as an empty list.
    EXPECT_EQ(field(*frame, "/msg/data/param/param/alarms"), json::object());
    EXPECT_EQ(field(*frame, "/msg/data/param/param/smoke"), false);
}

TEST_F(VeskDeviceTest, UnknownServicesReachTheAppClientsRaw)
{
    // One start index serves both waits: the raw frame has the command "vesk", so the later wait
    // for a "set" notification passes over it.
    const size_t from = app.count();
    const json raw = report("vendor_magic", "evt.magic.report", "int", 7);
    publish("vendor_magic", raw);
    const std::optional<json> frame = app.waitFor(
        [](const json& f) { return isDeviceNotify(f, "vesk"); }, kWait, from);
    ASSERT_TRUE(frame);
    EXPECT_EQ(field(*frame, "/msg/data/param"), raw);
    expectNothingNotifiedSince(from, "vendor_magic");
    // The raw report went to the clients only, never onto the bus.
    for (const MqttMessage& message : bus.messages()) {
        // Restricted to this topic because the test itself published the same text under the
        // service's own topic.
        if (message.topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1") {
            EXPECT_EQ(message.payload.find("evt.magic.report"), std::string::npos);
        }
    }
}

TEST_F(VeskDeviceTest, StateSurvivesARestartWithoutPolls)
{
    // The reports go out without waits in between. The alarm is last, so its notification is taken
    // as the sign that the earlier ones were handled.
    publish("out_bin_switch", report("out_bin_switch", "evt.binary.report", "bool", true));
    publish("sensor_temp", report("sensor_temp", "evt.sensor.report", "float", 21.5, {{"unit", "C"}}));
    publish("color_ctrl", report("color_ctrl", "evt.color.report", "int_map", {{"red", 255}, {"green", 128}}));
    publish("door_lock", report("door_lock", "evt.lock.report", "bool_map", {{"is_secured", true}, {"door_is_closed", false}}));
    publish("alarm_fire", report("alarm_fire", "evt.alarm.report", "str_map", {{"event", "smoke"}, {"status", "activ"}}));
    ASSERT_TRUE(app.waitFor([](const json& f) {
        return isDeviceNotify(f, "set") && field(f, "/msg/data/changes/smoke") == true;
    }));
    ASSERT_EQ(daemon.stop(), 0);
    {
        SqliteFile database(daemon.databasePath());
        const auto value = [&](const char* name) {
            return database.scalar(std::string("SELECT propertyValue FROM deviceproperty WHERE deviceId = 1 AND "
                                               "propertyName = '") + name + "';");
        };
        // Stored and shown forms differ: power is "true" in the table but "on" in the answer after
        // the restart.
        EXPECT_EQ(value("power"), "true");
        EXPECT_EQ(value("temperature"), "21.5");
        EXPECT_EQ(value("lockState"), "locked");
        EXPECT_EQ(value("openState"), "true");
        EXPECT_EQ(value("alarms"), R"({"fire":["smoke"]})");
        EXPECT_EQ(value("smoke"), "true");
        EXPECT_TRUE(value("timestamp").has_value());
        // The colour is stored as five raw bytes: 0, 0, 255, 128, 0 reads 00 00 FF 80 00 in hex.
        EXPECT_EQ(database.scalar("SELECT hex(propertyValue) FROM deviceproperty WHERE deviceId = 1 AND "
                                  "propertyName = 'color';"),
                  "0000FF8000");
    }
    // Taken while the daemon is down, so the messages counted from here belong to the second run.
    const size_t busFrom = bus.count();
    startDaemon();
    const json param = deviceParam();
    EXPECT_EQ(param["power"], "on");
    EXPECT_EQ(param["temperature"], 21.5);
    EXPECT_EQ(param["color"], json::parse("[0, 0, 255, 128, 0]"));
    EXPECT_EQ(param["lockState"], "locked");
    EXPECT_EQ(param["alarms"], json::parse(R"({"fire": ["smoke"]})"));
    EXPECT_FALSE(param["timestamp"].is_null());
    const auto messages = bus.messages();
    // rfind() with position 0 tests for a prefix. A restored device must send no command to a
    // service, unlike a newly included one, which asks for its state.
    for (size_t index = busFrom; index < messages.size(); ++index)
        EXPECT_NE(messages[index].topic.rfind("pt:j1/mt:cmd/rt:dev", 0), 0u) << messages[index].topic;
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// Stores no thing beforehand, so the one a test sees was added by its own report. The base is
// DaemonFixture, hence the app client of its own, connected once the daemon is up.
class InclusionTest : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    AppClient app;
};

TEST_F(InclusionTest, AReportAddsTheThingAndAnExclusionRemovesIt)
{
    json report = inclusionReport();
    // Only the thing's address changes. The services keep their addresses ending in 12_0, and the
    // state query is awaited under such an address further down.
    report["val"]["address"] = "44";
    report["val"]["groups"] = {"ch_1"};
    size_t from = app.count();
    const size_t busFrom = bus.count();
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", report.dump()));
    // The thing and the device are both sought from the same index, so the order of their two
    // notifications does not matter.
    const std::optional<json> added = app.waitFor([](const json& f) { return isNotify(f, "add", "thing"); }, kWait, from);
    ASSERT_TRUE(added);
    EXPECT_EQ(field(*added, "/msg/data/param/name"), "Multi Sensor");
    ASSERT_TRUE(app.waitFor([](const json& f) { return isNotify(f, "add", "device"); }, kWait, from));
    // A new device asks its services for their state.
    EXPECT_TRUE(bus.waitForTopic("pt:j1/mt:cmd" + serviceAddress("out_bin_switch"), kWait, busFrom));

    // The same report with one more member outside "val" brings nothing new.
    report["uid"] = "another";
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", report.dump()));
    // A skipped update gives no notification to wait for, so the log line is the sign that the
    // report was handled.
    ASSERT_TRUE(daemon.waitForLine("VeskThing: Skipping update"));

    from = app.count();
    // The address alone is enough to name the thing that goes; its device must go with it.
    const json exclusion = {{"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"},
                            {"val", {{"address", "44"}}}};
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", exclusion.dump()));
    const std::optional<json> thingGone =
        app.waitFor([](const json& f) { return isNotify(f, "delete", "thing"); }, kWait, from);
    ASSERT_TRUE(thingGone);
    const std::optional<json> deviceGone =
        app.waitFor([](const json& f) { return isNotify(f, "delete", "device"); }, kWait, from);
    ASSERT_TRUE(deviceGone);

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // Read after the stop, and compared as text because scalar() yields the count as a string.
    EXPECT_EQ(database.scalar("SELECT count(*) FROM Thing WHERE address = '44';"), "0");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device WHERE veskGroup = 'ch_1';"), "0");
}

} // namespace
} // namespace e2e
