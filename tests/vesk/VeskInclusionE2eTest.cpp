// The road of an adapter's inclusion and exclusion reports through the real daemon: a newer
// report of a known node, a node excluded with its devices, reports that cannot be used, and
// the commands the app's sets on the included devices become.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "harness/Harness.h"
#include "harness/ZwaveNode.h"

namespace e2e {
namespace {

using nlohmann::json;

// Inclusion and exclusion reports both go out on this topic. Commands and reports of single
// services use topics built from zwaveNodeServiceAddress instead.
constexpr const char* adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";

// Product members are derived from the node: "51" gives the hash "zw_9_9_51" and the name "Relay
// 51". Tests that need other values overwrite or erase members of "val" in the returned report.
json inclusionReport(const std::string& node, json services, json groups)
{
    json val = {{"product_hash", "zw_9_9_" + node},
                {"product_name", "Relay " + node},
                {"manufacturer_id", "9"},
                {"services", std::move(services)}};
    // Null groups leave the member out instead of writing a null. The device groups then have to
    // come from the "groups" of the services, as with node 51, whose two services give ch_0 and
    // ch_1.
    if (!groups.is_null()) val["groups"] = std::move(groups);
    return zwaveNodeInclusionReport(node, std::move(val));
}

// An exclusion names the node by its address alone, so the daemon has to find the thing and its
// devices from what it stored at inclusion.
json exclusionReport(const std::string& node)
{
    // The double braces around "address" matter: a list of key and value pairs becomes a JSON
    // object, while {"address", node} alone would become an array of two strings.
    return {{"serv", "zwave-ad"}, {"type", "evt.thing.exclusion_report"}, {"val_t", "object"},
            {"val", {{"address", node}}}};
}

// Gives each test a running daemon and the steps they share. The usual order is to note
// app.count(), bus.count() or daemon.lineCount(), publish, wait, and then look at what came after
// the noted position. A position noted after publishing could already lie behind the messages it
// is meant to find.
class InclusionRoadTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // A fatal assertion leaves just the function it stands in. This wrapper carries a failed
        // start on to SetUp, and googletest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    // ASSERT_TRUE returns from this helper and not from the test, so after a failed publish the
    // caller goes on with the failure recorded.
    void publish(const std::string& topic, const std::string& payload) { ASSERT_TRUE(bus.publish(topic, payload)); }

    // Returns once the daemon has handled everything published before and every frame it sent
    // for that has arrived: the bus keeps the order of one sender's messages, and the app's
    // frames leave in the order they were queued.
    void settle()
    {
        // The bus has to be settled before the request below. The other way round, the answer
        // could overtake frames that the daemon queues for messages still on their way.
        ASSERT_NO_FATAL_FAILURE(settleBus());
        json get = {{"cmd", "get"}, {"component", "hub"}, {"id", nullptr}};
        ASSERT_TRUE(app.request(get));
    }

    // The notifications of things and devices that arrived since `from`, as {cmd, component, id}.
    // (The adapter's messages also reach the app as they are, as edits of the hub's "adapter".)
    std::vector<json> notificationsSince(size_t from) const
    {
        std::vector<json> heads;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            // With exceptions switched off, a frame that is not JSON becomes a discarded value
            // instead of throwing out of the helper.
            const json frame = json::parse(frames[i], nullptr, false);
            if (field(frame, "/msg/type") != "notify") continue;
            // From here the members are read directly on a const value, which requires that a
            // notification has "data" with "component", "cmd" and "id".
            const json data = frame["msg"]["data"];
            if (data["component"] != "thing" && data["component"] != "device") continue;
            // Three values that are not pairs make a JSON array, such as ["edit", "thing", 5].
            // Expected values written with the same braces compare equal to it. For an "add" the
            // id here is null, and the new id is found in the notification's param.
            heads.push_back({data["cmd"], data["component"], data["id"]});
        }
        return heads;
    }

    // Includes a node and gives the thing's id and its device ids, from the "add" notifications.
    std::pair<int64_t, std::vector<int64_t>> include(const json& report)
    {
        const size_t from = app.count();
        publish(adapterEvents, report.dump());
        // Called without an assertion wrapper, because the fatal assertions of googletest can
        // stand only in functions returning void and this one returns a pair.
        settle();
        // Stays 0 when no thing was added, which the check at the end reports. That check does not
        // stop the caller, so callers assert the number of devices before they index them.
        int64_t thing = 0;
        std::vector<int64_t> devices;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            if (isNotify(frame, "add", "thing")) thing = field(frame, "/msg/data/param/id").get<int64_t>();
            // The ids are kept in the order of their notifications. The tests rely on this when
            // they take devices[0] as the device of the first group.
            if (isNotify(frame, "add", "device")) devices.push_back(field(frame, "/msg/data/param/id").get<int64_t>());
        }
        EXPECT_NE(thing, 0);
        return {thing, devices};
    }

    // True when lines starting with each of the texts follow one another (others between) from `from` on.
    bool loggedInOrder(size_t from, const std::vector<std::string>& starts) const
    {
        for (const std::string& start : starts) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test.
            const auto matches = [&](std::string_view line) { return line.rfind(start, 0) == 0; };
            // Waiting for one start at a time lets later lines still be unwritten when the check
            // begins. A start that does not come in time fails the test by name.
            if (!daemon.waitForLine(matches, kWait, from)) {
                ADD_FAILURE() << "no line " << start;
                return false;
            }
            // Read after the wait, so the matching line is surely among these and the loop below
            // ends without a bounds check.
            const std::vector<std::string> lines = daemon.lines();
            while (!matches(lines[from])) ++from;
            ++from;
        }
        return true;
    }

    std::vector<MqttMessage> deviceCommandsSince(size_t from) const
    {
        // Collects what has arrived by now and does not wait. A caller first waits for the last
        // command it expects, or settles, or a late command would be missed.
        std::vector<MqttMessage> commands;
        const std::vector<MqttMessage> messages = bus.messages();
        // The prefix keeps commands to devices and leaves out events and the adapter's own topics.
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].topic.rfind("pt:j1/mt:cmd/rt:dev/", 0) == 0) commands.push_back(messages[i]);
        return commands;
    }
};

// Takes one node through three reports: the first creates its devices, the second changes them,
// the third repeats the second. The database is read at the end to see which of them was stored.
TEST_F(InclusionRoadTest, ANewerReportUpdatesTheThingAndItsDriversAndAnEqualOneChangesNothing)
{
    const json first = inclusionReport("51", {zwaveNodeService("out_bin_switch", "51", 0),
                                              zwaveNodeService("sensor_temp", "51", 1, {{"sup_units", {"C"}}})},
                                       nullptr);
    // Noted before the inclusion, because the polls go out while include() is still waiting.
    const size_t pollsFrom = bus.count();
    const auto [thingId, devices] = include(first);
    ASSERT_EQ(devices.size(), 2u);
    // A new device asks each of its services for its state, device by device.
    ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd" + zwaveNodeServiceAddress("sensor_temp", "51", 1), kWait, pollsFrom));
    // Topic and command type are joined into one text, so a single comparison covers number, order
    // and kind of the polls.
    std::vector<std::string> polls;
    for (const MqttMessage& command : deviceCommandsSince(pollsFrom))
        polls.push_back(command.topic + " " + json::parse(command.payload)["type"].get<std::string>());
    EXPECT_EQ(polls, (std::vector<std::string>{
                         "pt:j1/mt:cmd" + zwaveNodeServiceAddress("out_bin_switch", "51", 0) + " cmd.binary.get_report",
                         "pt:j1/mt:cmd" + zwaveNodeServiceAddress("sensor_temp", "51", 1) + " cmd.sensor.get_report"}));

    // The node gains a level switch: its device becomes a dimmer, announced, and nothing is polled.
    json second = inclusionReport("51", {zwaveNodeService("out_bin_switch", "51", 0), zwaveNodeService("out_lvl_switch", "51", 0),
                                         zwaveNodeService("sensor_temp", "51", 1, {{"sup_units", {"C"}}})},
                                  nullptr);
    second["val"]["product_name"] = "Relay 51 Dimmer";
    // Indented by two spaces on purpose: the text differs from the compact repeat sent later, so
    // the database check below can tell which of the two was stored.
    const std::string secondText = second.dump(2);
    size_t from = app.count();
    size_t busFrom = bus.count();
    size_t lines = daemon.lineCount();
    publish(adapterEvents, secondText);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(daemon.waitForLine("VeskThing: Updating inclusion report", kWait, lines));
    // The thing is announced before its devices, and the sensor on ch_1 is announced too although
    // its service is the same as before.
    EXPECT_EQ(notificationsSince(from), (std::vector<json>{{"edit", "thing", thingId},
                                                          {"edit", "device", devices[0]},
                                                          {"edit", "device", devices[1]}}));
    const std::optional<json> edited = app.waitFor([](const json& f) { return isNotify(f, "edit", "thing"); }, kWait, from);
    ASSERT_TRUE(edited);
    EXPECT_EQ(field(*edited, "/msg/data/param/name"), "Relay 51 Dimmer");
    // Reading at once is enough here, because settle() has already waited for what the daemon sent
    // in reply to the report.
    EXPECT_TRUE(deviceCommandsSince(busFrom).empty());

    busFrom = bus.count();
    // The first report had no level switch, so a dimValue that reaches out_lvl_switch shows that
    // the running driver took over the new services, beyond what the notifications say.
    json dim = {{"cmd", "set"}, {"component", "device"}, {"id", devices[0]}, {"param", {{"dimValue", 40}}}};
    const std::optional<json> answer = app.request(dim);
    ASSERT_TRUE(answer);
    EXPECT_EQ(field(*answer, "/msg/data/success"), true) << answer->dump();
    const std::optional<MqttMessage> level =
        bus.waitForTopic("pt:j1/mt:cmd" + zwaveNodeServiceAddress("out_lvl_switch", "51", 0), kWait, busFrom);
    ASSERT_TRUE(level);
    EXPECT_EQ(json::parse(level->payload)["val"], 40);

    // The same content with other white space, key order and envelope is no news.
    json again = json::parse(secondText);
    // "uid" and "ctime" lie outside "val", so the described node is unchanged and the report must
    // count as equal.
    again["uid"] = "repeat";
    again["ctime"] = "2026-01-01T00:00:00Z";
    from = app.count();
    busFrom = bus.count();
    lines = daemon.lineCount();
    publish(adapterEvents, again.dump());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(daemon.waitForLine("VeskThing: Skipping update", kWait, lines));
    EXPECT_TRUE(notificationsSince(from).empty());
    EXPECT_TRUE(deviceCommandsSince(busFrom).empty());

    // The daemon is stopped before the file is opened, so the queries see its final state. The
    // exit code also shows that it ended normally.
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // Has no closing semicolon, because one of the queries below puts it inside a subquery and has
    // to add a bracket after it.
    const std::string where = " FROM Thing WHERE thingId = " + std::to_string(thingId);
    // Compares the text byte for byte. Had the skipped repeat been stored, its compact form and
    // changed envelope would show here.
    EXPECT_EQ(database.scalar("SELECT inclusionReport" + where), secondText);
    // SQLite gives a comparison as 1 or 0, hence the text "1". Equal times are accepted, since
    // both reports can fall within the same tick of the clock.
    EXPECT_EQ(database.scalar("SELECT updateTime >= inclusionTime" + where), "1");
    EXPECT_EQ(database.scalar("SELECT adapterName FROM TechnologyAdapter WHERE adapterId = (SELECT adapterId" + where + ");"),
              "zwave-ad");
    // The stored address is the bare service address, without the "pt:j1/mt:evt" or "pt:j1/mt:cmd"
    // that topics put in front of it.
    EXPECT_EQ(database.scalar("SELECT serviceAddr FROM ThingMainSensor WHERE thingId = " + std::to_string(thingId) + ";"),
              zwaveNodeServiceAddress("sensor_temp", "51", 1));
    // The model column holds "vesk" for both devices. The product hash that the app sees as
    // "model" is not what is stored here.
    EXPECT_EQ(database.scalar("SELECT group_concat(deviceId || ':' || model || ':' || veskGroup, ' ') FROM device WHERE "
                              "thingId = " + std::to_string(thingId) + ";"),
              std::to_string(devices[0]) + ":vesk:ch_0 " + std::to_string(devices[1]) + ":vesk:ch_1");
}

// A device of a Vesk thing shows its node's product, in its "add" notification, its get and
// the components list alike: the hash as "model" (null without one), the name as "modelAlias"
// (absent without one).
TEST_F(InclusionRoadTest, TheDeviceModelIsTheNodesProductHashAndItsAliasTheProductName)
{
    // An optional without value means that the member is missing from the report, which differs
    // from the empty hash of node 62.
    struct Case {
        const char* node;
        std::optional<std::string> hash;
        std::optional<std::string> name;
    };
    const Case cases[] = {{"61", "zw_9_9_61", "Relay 61"},
                          {"62", "", "Relay 62"},
                          {"63", std::nullopt, "Relay 63"},
                          {"64", "zw_9_9_64", std::nullopt},
                          {"65", std::nullopt, std::nullopt}};
    // Keeps what the notification showed until the later comparison. The pointer refers into the
    // cases array, which outlives this list.
    struct Added {
        int64_t id;
        const Case* c;
        json notified;
    };
    std::vector<Added> devices;
    for (const Case& c : cases) {
        json report = inclusionReport(c.node, {zwaveNodeService("out_bin_switch", c.node, 0)}, nullptr);
        json& val = report["val"];
        // inclusionReport() writes both members, so they are removed first and put back only where
        // the case has a value.
        val.erase("product_hash");
        val.erase("product_name");
        if (c.hash) val["product_hash"] = *c.hash;
        if (c.name) val["product_name"] = *c.name;
        const size_t from = app.count();
        const auto [thing, ids] = include(report);
        ASSERT_EQ(ids.size(), 1u) << c.node;
        // With one device added since the noted position, the first match is the notification that
        // belongs to this node.
        const std::optional<json> added =
            app.waitFor([](const json& f) { return isNotify(f, "add", "device"); }, kWait, from);
        ASSERT_TRUE(added);
        devices.push_back({ids[0], &c, field(*added, "/msg/data/param")});
    }

    // Asked once, after all five nodes are included, so one answer has to hold the right model for
    // each device side by side.
    const json list = answer({{"cmd", "get"}, {"component", nullptr}, {"id", nullptr},
                              {"param", {{"components", {"device"}}}}})["param"]["device"];
    for (const auto& [id, c, notified] : devices) {
        SCOPED_TRACE(c->node);
        // An empty hash counts like a missing one: nodes 62, 63 and 65 all expect null, while 61
        // and 64 expect their hash.
        const json expectedModel = c->hash && !c->hash->empty() ? json(*c->hash) : json();
        const json one = answer({{"cmd", "get"}, {"component", "device"}, {"id", id}})["param"];
        // Stays null if the list lacks the device. Reading "model" from it below then throws,
        // which googletest reports as a failure.
        json listed;
        for (const json& device : list)
            if (device["id"] == id) listed = device;
        for (const json& shown : {notified, one, listed}) {
            EXPECT_EQ(shown["model"], expectedModel) << shown.dump();
            // value() gives null both for a missing alias and for one that is null, so the
            // contains() check below is needed to prove that the member is really absent.
            EXPECT_EQ(shown.value("modelAlias", json()), c->name ? json(*c->name) : json()) << shown.dump();
            EXPECT_EQ(shown.contains("modelAlias"), c->name.has_value()) << shown.dump();
        }
    }
}

// Checks the three places where an excluded node could linger: the app's view, the handling of its
// old topics, and the database.
TEST_F(InclusionRoadTest, AnExclusionDeletesTheDevicesThenTheThingAndTheirRows)
{
    const json report = inclusionReport("52", {zwaveNodeService("out_bin_switch", "52", 0), zwaveNodeService("out_bin_switch", "52", 1),
                                               zwaveNodeService("sensor_temp", "52", 2, {{"sup_units", {"C"}}})},
                                        {"ch_0", "ch_1", "ch_2"});
    const auto [thingId, devices] = include(report);
    ASSERT_EQ(devices.size(), 3u);

    size_t from = app.count();
    publish(adapterEvents, exclusionReport("52").dump());
    ASSERT_NO_FATAL_FAILURE(settle());
    // The comparison includes the order: the devices go in the order they were added, and the
    // thing goes last.
    EXPECT_EQ(notificationsSince(from), (std::vector<json>{{"delete", "device", devices[0]},
                                                          {"delete", "device", devices[1]},
                                                          {"delete", "device", devices[2]},
                                                          {"delete", "thing", thingId}}));

    // The node's old topics lead nowhere now; a second exclusion finds nothing.
    from = app.count();
    // Noted before both messages. The log line awaited below belongs to the second exclusion,
    // while the empty list of notifications covers the switch report as well.
    const size_t lines = daemon.lineCount();
    publish("pt:j1/mt:evt" + zwaveNodeServiceAddress("out_bin_switch", "52", 0),
            R"({"serv":"out_bin_switch","type":"evt.binary.report","val_t":"bool","val":true})");
    publish(adapterEvents, exclusionReport("52").dump());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(daemon.waitForLine("LearnHandler: No such Thing found - ignoring report", kWait, lines));
    EXPECT_TRUE(notificationsSince(from).empty());

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // Counts cannot be negative, so a sum of 0 proves each of the four tables empty. This works
    // because the test included a single node.
    EXPECT_EQ(database.scalar("SELECT (SELECT count(*) FROM Thing) + (SELECT count(*) FROM device) + "
                              "(SELECT count(*) FROM ThingMainSensor) + (SELECT count(*) FROM clientdevicedata);"),
              "0");
}

// Each report is published in turn; each logs its lines and adds exactly what it can.
TEST_F(InclusionRoadTest, UnusableReportsAddWhatTheyCanAndLogWhy)
{
    // Each report starts valid and gets one fault. Here the address is the number 60 where the
    // text "60" is expected, and the next one has no address at all.
    json numberAddress = inclusionReport("60", json::array(), {"ch_0"});
    numberAddress["val"]["address"] = 60;
    json noAddress = inclusionReport("61", json::array(), {"ch_0"});
    noAddress["val"].erase("address");
    json textVal = inclusionReport("62", json::array(), {"ch_0"});
    textVal["val"] = "62";
    json noAdapter = inclusionReport("63", json::array(), {"ch_0"});
    noAdapter["serv"] = "";
    // No groups are left at all: the null argument omits them from "val", and the erase removes
    // those of the only service. The thing is still added, without devices.
    json serviceWithoutGroups = inclusionReport("64", {zwaveNodeService("out_bin_switch", "64", 0)}, nullptr);
    serviceWithoutGroups["val"]["services"][0].erase("groups");
    json textGroups = inclusionReport("65", json::array(), nullptr);
    textGroups["val"]["groups"] = 7;
    json textServices = inclusionReport("66", "out_bin_switch", {"ch_0"});
    // The number is a fault in one property only, so the thing and its device are still expected.
    // The name is what gets lost.
    json numberName = inclusionReport("67", {zwaveNodeService("out_bin_switch", "67", 0)}, {"ch_0"});
    numberName["val"]["product_name"] = 67;

    struct Case {
        json report;
        std::vector<std::string> lines; // each the start of a line, in order
        int devices;                    // -1: no thing at all
    };
    const std::string parseAddress = "VeskThing: Failed to parse thing address from VESK message: ";
    // The blank right after "adapter=" shows that the adapter is logged as empty too when the
    // address cannot be parsed. As the start of a line, the text leaves open what follows
    // "subAddr=".
    const std::string noThing = "LearnHandler: Inclusion report adapter= subAddr=";
    const std::string groups = "VeskThing: Failed to extract groups from inclusion report: ";
    const Case cases[] = {
        {numberAddress, {parseAddress, noThing}, -1},
        {noAddress, {parseAddress, noThing}, -1},
        {textVal, {parseAddress, noThing}, -1},
        {noAdapter, {"LearnHandler: Inclusion report adapter= subAddr=63"}, -1},
        {serviceWithoutGroups, {groups, "LearnHandler: New Thing added. id="}, 0},
        // Members of another type than the one they are read as refuse the whole report.
        {textGroups, {groups, "LearnHandler: No Thing added!"}, -1},
        {textServices, {"VeskThing: Failed to parse services from inclusion report: ", "LearnHandler: No Thing added!"}, -1},
        {numberName, {"VeskThing: Failed to parse property product_name from inclusion report: ",
                      "LearnHandler: New Thing added. id="}, 1},
    };
    // Running totals of what the cases should add, compared with the row counts at the end. Two
    // cases add a thing and one of these a device, so they end at 2 and 1.
    int things = 0;
    int devices = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.dump());
        const size_t from = app.count();
        const size_t lines = daemon.lineCount();
        publish(adapterEvents, c.report.dump());
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_TRUE(loggedInOrder(lines, c.lines));
        std::vector<json> expected;
        // -1 expects no notification whatever, while 0 expects the thing's "add" alone. The null
        // ids match what notificationsSince() gives for an "add".
        if (c.devices >= 0) {
            ++things;
            expected.push_back({"add", "thing", nullptr});
            for (int i = 0; i < c.devices; ++i) expected.push_back({"add", "device", nullptr});
            devices += c.devices;
        }
        EXPECT_EQ(notificationsSince(from), expected);
    }
    // A report the daemon cannot use must not bring it down, and all eight have gone through the
    // same process by now.
    EXPECT_TRUE(daemon.running());
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT count(*) FROM Thing;"), std::to_string(things));
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device;"), std::to_string(devices));
    // The inner query sorts the addresses, so that group_concat joins them in a fixed order.
    EXPECT_EQ(database.scalar("SELECT group_concat(address) FROM (SELECT address FROM Thing ORDER BY address);"),
              "64,67");
    // A report is stored as it came.
    EXPECT_EQ(database.scalar("SELECT inclusionReport FROM Thing WHERE address = '67';"), numberName.dump());
}

// One node with a device per kind of actuator; its product sets its lock's auto-lock through a
// configuration parameter.
TEST_F(InclusionRoadTest, AppSetsPublishTheirVeskCommandsAndRefusalsPublishNothing)
{
    const std::string node = "70";
    // Channel 0 has both a level and a binary switch. Channels 1 and 6 are both locks with a
    // dev_sys service, but only that of channel 1 accepts cmd.config.set, which is the difference
    // the last refusal relies on.
    json report = inclusionReport(
        node,
        {zwaveNodeService("out_lvl_switch", node, 0), zwaveNodeService("out_bin_switch", node, 0), zwaveNodeService("door_lock", node, 1),
         zwaveNodeService("dev_sys", node, 1, json::object(), {"cmd.config.set", "cmd.config.get_report"}),
         zwaveNodeService("color_ctrl", node, 2, {{"sup_components", {"red", "green", "blue"}}}),
         zwaveNodeService("siren_ctrl", node, 3, {{"sup_modes", {"on", "fire"}}}),
         zwaveNodeService("thermostat", node, 4, {{"sup_modes", {"heat", "off"}}}), zwaveNodeService("barrier_ctrl", node, 5),
         zwaveNodeService("door_lock", node, 6), zwaveNodeService("dev_sys", node, 6, json::object(), {"cmd.config.get_report"})},
        {"ch_0", "ch_1", "ch_2", "ch_3", "ch_4", "ch_5", "ch_6"});
    // Replaces the derived hash, because the auto-lock parameter expected below belongs to this
    // product.
    report["val"]["product_hash"] = "zw_560_3_1";
    const auto [thingId, devices] = include(report);
    ASSERT_EQ(devices.size(), 7u);

    // One expected message. The defaults for props and tags mean that a command without them has
    // to carry an empty object and an empty array, not null.
    struct Command {
        std::string service;
        int group;
        std::string type;
        std::string valueType;
        json value;
        json props = json::object();
        json tags = json::array();
    };
    struct Case {
        // An index into devices and not a device id. It equals the channel number, since the
        // groups are listed from ch_0 to ch_6.
        size_t device;
        json param;
        std::vector<Command> commands;
    };
    // Power on channel 0 goes to the level switch even though a binary switch is there too.
    // Turning auto-lock off writes "0;1" to parameter "1" and then asks for that parameter back.
    // Of the color {10, 20, 255, 128, 0} the last three values become red 255, green 128 and blue
    // 0, and the first two are not sent. Stopping a barrier is a command of its own with a null
    // value.
    const Case cases[] = {
        {0, {{"power", "on"}}, {{"out_lvl_switch", 0, "cmd.binary.set", "bool", true}}},
        {0, {{"power", "off"}}, {{"out_lvl_switch", 0, "cmd.binary.set", "bool", false}}},
        {0, {{"dimValue", 40}}, {{"out_lvl_switch", 0, "cmd.lvl.set", "int", 40}}},
        {1, {{"lockState", "locked"}}, {{"door_lock", 1, "cmd.lock.set", "bool", true}}},
        {1, {{"lockState", "unlocked"}}, {{"door_lock", 1, "cmd.lock.set", "bool", false}}},
        {1, {{"autoLock", "off"}},
         {{"dev_sys", 1, "cmd.config.set", "str_map", {{"1", "0;1"}}},
          {"dev_sys", 1, "cmd.config.get_report", "str_array", {"1"}}}},
        {2, {{"color", {10, 20, 255, 128, 0}}},
         {{"color_ctrl", 2, "cmd.color.set", "int_map", {{"red", 255}, {"green", 128}, {"blue", 0}}}}},
        {3, {{"siren", "sounding"}}, {{"siren_ctrl", 3, "cmd.mode.set", "string", "on", json::object(), {"bulk"}}}},
        {3, {{"siren", "silence"}}, {{"siren_ctrl", 3, "cmd.mode.set", "string", "off", json::object(), {"bulk"}}}},
        {4, {{"thermostatMode", "off"}}, {{"thermostat", 4, "cmd.mode.set", "string", "off"}}},
        {5, {{"moveState", "opening"}}, {{"barrier_ctrl", 5, "cmd.tstate.set", "string", "open"}}},
        {5, {{"moveState", "stopped"}}, {{"barrier_ctrl", 5, "cmd.op.stop", "null", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param.dump());
        const size_t from = bus.count();
        json set = {{"cmd", "set"}, {"component", "device"}, {"id", devices[c.device]}, {"param", c.param}};
        const std::optional<json> answer = app.request(set);
        ASSERT_TRUE(answer);
        EXPECT_EQ(field(*answer, "/msg/data/success"), true) << answer->dump();
        // Messages of one sender arrive in order, so once the last expected command is in, the
        // earlier ones are too.
        const std::string lastTopic = "pt:j1/mt:cmd" + zwaveNodeServiceAddress(c.commands.back().service, node, c.commands.back().group);
        // The topic alone is not enough: both auto-lock commands go to the same dev_sys topic, and
        // the wait would end at the first of them.
        ASSERT_TRUE(bus.waitFor([&](const MqttMessage& m) {
            return m.topic == lastTopic && json::parse(m.payload)["type"] == c.commands.back().type;
        }, kWait, from));
        const std::vector<MqttMessage> sent = deviceCommandsSince(from);
        // Must be fatal, because the loop below indexes the expected commands by the position of
        // the sent ones.
        ASSERT_EQ(sent.size(), c.commands.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const Command& expected = c.commands[i];
            EXPECT_EQ(sent[i].topic, "pt:j1/mt:cmd" + zwaveNodeServiceAddress(expected.service, node, expected.group));
            const json message = json::parse(sent[i].payload);
            EXPECT_EQ(message["type"], expected.type);
            EXPECT_EQ(message["serv"], expected.service);
            EXPECT_EQ(message["val_t"], expected.valueType);
            EXPECT_EQ(message["val"], expected.value);
            EXPECT_EQ(message["props"], expected.props);
            EXPECT_EQ(message["tags"], expected.tags);
            EXPECT_EQ(message["src"], "tessarin");
            EXPECT_EQ(message["ver"], "1");
        }
    }

    struct Refusal {
        size_t device;
        json param;
        std::string text;
    };
    // Each entry breaks one rule: a missing capability, a value out of range, two settings that
    // exclude each other, an array of the wrong size, or an unknown word.
    const Refusal refused[] = {
        {1, {{"power", "on"}}, "This device does not have the capability to set power"},
        {0, {{"dimValue", 101}}, "dimValue must be between 0 and 100."},
        {0, {{"power", "on"}, {"dimValue", 3}}, "cannot set both dimValue and power"},
        {0, {{"lockState", "locked"}}, "this device is not a lock"},
        {2, {{"color", {1, 2, 3}}}, "value of color must be an array with size 5"},
        {3, {{"siren", "loud"}}, "invalid siren request"},
        {4, {{"thermostatMode", "cool"}}, "invalid thermostat mode"},
        {5, {{"moveState", "up"}}, "moveState has invalid value"},
        // Its lock takes no configuration: the driver refuses what the device model allowed.
        {6, {{"autoLock", "on"}}, "Unable to set auto lock"},
    };
    // Noted once before all refusals, so the single count at the end covers them together.
    const size_t from = bus.count();
    for (const Refusal& r : refused) {
        json set = {{"cmd", "set"}, {"component", "device"}, {"id", devices[r.device]}, {"param", r.param}};
        const std::optional<json> answer = app.request(set);
        ASSERT_TRUE(answer);
        // Only the first error's text is compared. It shows that the set was refused for the
        // intended reason and not for some other one.
        EXPECT_EQ(field(*answer, "/msg/data/errors/0/msg"), r.text) << r.param.dump();
    }
    // The commands of one sender keep their order: once this one is out, none went before it.
    json marker = {{"cmd", "set"}, {"component", "device"}, {"id", devices[0]}, {"param", {{"dimValue", 7}}}};
    ASSERT_TRUE(app.request(marker));
    ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd" + zwaveNodeServiceAddress("out_lvl_switch", node, 0), kWait, from));
    EXPECT_EQ(deviceCommandsSince(from).size(), 1u);
}

// A node with three water heaters: one that takes mode commands, one whose first water heater
// service only reports its mode while a later one would take commands, and a plain switch.
TEST_F(InclusionRoadTest, AWaterHeatersModeGoesToItsFirstWaterHeaterService)
{
    const std::string node = "71";
    // Shared by all three water heater services, so the differing outcomes below come from the
    // commands they accept and not from their modes.
    const json modes = {{"sup_modes", {"eco", "comfort", "off"}}};
    json reportOnly = zwaveNodeService("water_heater", node, 1, modes, {"evt.mode.report", "cmd.mode.get_report"});
    json settable = zwaveNodeService("water_heater", node, 1, modes, {"cmd.mode.set", "evt.mode.report"});
    // Service name, node and group are the same as those of reportOnly, so both would have the
    // same address. The suffix keeps them apart.
    settable["address"] = zwaveNodeServiceAddress("water_heater", node, 1) + "_b";
    // The order of the services is what counts: reportOnly stands before settable in ch_1 and is
    // thus the first water heater service of that device.
    const json report = inclusionReport(
        node,
        {zwaveNodeService("water_heater", node, 0, modes, {"cmd.mode.set", "evt.mode.report", "cmd.mode.get_report"}),
         reportOnly, settable, zwaveNodeService("out_bin_switch", node, 2)},
        {"ch_0", "ch_1", "ch_2"});
    const auto [thingId, devices] = include(report);
    ASSERT_EQ(devices.size(), 3u);
    const std::string heaterTopic = "pt:j1/mt:cmd" + zwaveNodeServiceAddress("water_heater", node, 0);

    struct Case {
        size_t device;
        json param;
        std::string error; // empty: success, and the mode goes out
    };
    // Modes are compared exactly, so "Eco" is refused although "eco" is supported. A number and an
    // array holding a valid mode get the same error as an unknown word. Device 1 supports the mode
    // but cannot set it, while device 2 has no such mode, and the two errors differ.
    const Case cases[] = {
        {0, {{"waterHeaterMode", "comfort"}}, ""},
        {0, {{"waterHeaterMode", "off"}}, ""},
        {0, {{"waterHeaterMode", "boost"}}, "invalid waterHeaterMode"},
        {0, {{"waterHeaterMode", "Eco"}}, "invalid waterHeaterMode"},
        {0, {{"waterHeaterMode", ""}}, "invalid waterHeaterMode"},
        {0, {{"waterHeaterMode", 1}}, "invalid waterHeaterMode"},
        {0, {{"waterHeaterMode", {"eco"}}}, "invalid waterHeaterMode"},
        // Refused as a whole: the valid mode is not sent either.
        {0, {{"power", "on"}, {"waterHeaterMode", "eco"}}, "This device does not have the capability to set power"},
        {1, {{"waterHeaterMode", "eco"}}, "this device cannot set waterHeaterMode"},
        {2, {{"waterHeaterMode", "eco"}}, "this device does not support waterHeaterMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param.dump());
        const size_t from = bus.count();
        json set = {{"cmd", "set"}, {"component", "device"}, {"id", devices[c.device]}, {"param", c.param}};
        const std::optional<json> answer = app.request(set);
        ASSERT_TRUE(answer);
        if (!c.error.empty()) {
            EXPECT_EQ(field(*answer, "/msg/data/success"), false) << answer->dump();
            EXPECT_EQ(field(*answer, "/msg/data/errors/0/msg"), c.error) << answer->dump();
            // There is no message to wait for after a refusal.
            continue;
        }
        EXPECT_EQ(field(*answer, "/msg/data/success"), true) << answer->dump();
        ASSERT_TRUE(bus.waitForTopic(heaterTopic, kWait, from));
        const std::vector<MqttMessage> sent = deviceCommandsSince(from);
        // The one command has to be the mode itself: no poll or second command may follow from the
        // set.
        ASSERT_EQ(sent.size(), 1u);
        const json message = json::parse(sent[0].payload);
        EXPECT_EQ(message["type"], "cmd.mode.set");
        EXPECT_EQ(message["serv"], "water_heater");
        EXPECT_EQ(message["val_t"], "string");
        EXPECT_EQ(message["val"], c.param["waterHeaterMode"]);
        EXPECT_EQ(message["props"], json::object());
        EXPECT_EQ(message["tags"], json::array());
    }
    // No refusal sent anything: once a marker command is out, nothing else went before it.
    const size_t from = bus.count();
    // Uses the plain switch, whose topic differs from those of the heaters, so the wait below
    // cannot end on a mode command.
    json marker = {{"cmd", "set"}, {"component", "device"}, {"id", devices[2]}, {"param", {{"power", "on"}}}};
    ASSERT_TRUE(app.request(marker));
    ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd" + zwaveNodeServiceAddress("out_bin_switch", node, 2), kWait, from));
    EXPECT_EQ(deviceCommandsSince(from).size(), 1u);

    // The heater's report of its new mode is what the app then shows.
    const size_t frames = app.count();
    publish("pt:j1/mt:evt" + zwaveNodeServiceAddress("water_heater", node, 0),
            serviceReport("water_heater", "evt.mode.report", "string", "comfort").dump());
    EXPECT_TRUE(app.waitFor([&](const json& f) {
        return field(f, "/msg/type") == "notify" && field(f, "/msg/data/component") == "device" &&
               field(f, "/msg/data/id") == devices[0] &&
               field(f, "/msg/data/param/param/waterHeaterMode") == "comfort";
    }, kWait, frames)) << "no notification of the reported mode";
}

} // namespace
} // namespace e2e
