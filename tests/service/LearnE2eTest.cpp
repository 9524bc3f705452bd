// Device learning through the daemon: the app asks over the WebSocket, the test plays the
// Z-Wave and Zigbee adapters on the bus, and the database file shows what stayed.
//
// Stored before each start: room 7; Z-Wave thing 1 at address "12" with devices 1 and 2; device
// 3 of a model name no driver exists for; device 4, an adapter's device
// whose thing has gone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

// The daemon sends commands on the cmd topics, where the tests listen; the tests publish on the
// evt topic in the adapter's place.
constexpr const char* zwaveCommands = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
constexpr const char* zwaveEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
constexpr const char* zigbeeCommands = "pt:j1/mt:cmd/rt:ad/rn:zigbee/ad:1";

json switchService(const std::string& address, const std::string& group)
{
    // The service address joins node and channel, for example "12_ch_1" for node "12". The braces
    // around group make a JSON array with one string.
    return {{"name", "out_bin_switch"},
            {"address", "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:" + address + "_" + group},
            {"groups", {group}}};
}

// A node with a switch on each of two channels.
json inclusionReport(const std::string& serv, const std::string& address)
{
    return {{"serv", serv},
            {"type", "evt.thing.inclusion_report"},
            {"val_t", "object"},
            {"val",
             {{"address", address},
              {"groups", {"ch_1", "ch_2"}},
              {"services", {switchService(address, "ch_1"), switchService(address, "ch_2")}}}},
            {"props", nullptr},
            {"tags", nullptr}};
}

json adapterEvent(const std::string& serv, const std::string& type, json value, json props = nullptr)
{
    // Everything that is neither string nor object is labelled "int", so a bool, a null or an
    // array would get the wrong type here. The callers pass strings, objects and integers.
    const std::string valueType = value.is_string() ? "string" : value.is_object() ? "str_map" : "int";
    return {{"serv", serv}, {"type", type}, {"val_t", valueType}, {"val", value}, {"props", props}, {"tags", nullptr}};
}

json exclusionReport(const std::string& address)
{
    return adapterEvent("zwave-ad", "evt.thing.exclusion_report", {{"address", address}});
}

json requestData(const char* cmd, const char* component, json id, json param, json client = nullptr)
{
    json data = {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
    // A null client leaves the member out altogether instead of sending a null. The requestId is
    // also missing here; it is there once submit() has sent the data.
    if (!client.is_null()) data["client"] = client;
    return data;
}

bool isResponseTo(const json& frame, const json& requestId)
{
    // Matches progress replies as well as the final one, since both carry the requestId; callers
    // that need to tell them apart look at success.
    return field(frame, "/msg/type") == "response" && field(frame, "/msg/data/requestId") == requestId;
}

bool isProgressOf(const json& frame, const json& requestId, int step)
{
    // A step counts as progress while success is null, so a final response cannot be mistaken for
    // it.
    return isResponseTo(frame, requestId) && field(frame, "/msg/data/success").is_null() &&
           field(frame, "/msg/data/param/step") == step;
}

std::string errorText(const json& frame)
{
    // The conversion throws on anything but a string, so this is for frames that are expected to
    // carry an error.
    return field(frame, "/msg/data/errors/0/msg").get<std::string>();
}

// A bus message of the given type on the topic, parsed.
std::optional<json> commandOn(const MqttProbe& bus, const std::string& topic, const std::string& type, size_t from)
{
    const std::optional<MqttMessage> message = bus.waitFor(
        [&](const MqttMessage& candidate) {
            // The topic is compared first so that payloads of other topics are not parsed at all:
            // value() throws on anything that is not a JSON object.
            return candidate.topic == topic && json::parse(candidate.payload, nullptr, false).value("type", "") == type;
        },
        kWait, from);
    // Nothing came in time. The caller has to check the optional before reading from it, which the
    // tests do with ASSERT_TRUE.
    if (!message) return std::nullopt;
    return json::parse(message->payload);
}

// How many learn commands went to any adapter since `from`.
size_t learnCommandsSince(const MqttProbe& bus, size_t from)
{
    // Counts what has arrived by now and does not wait, so it belongs after the answers to the
    // requests in question. The prefix covers inclusion, exclusion and delete commands.
    size_t found = 0;
    const std::vector<MqttMessage> messages = bus.messages();
    for (size_t i = from; i < messages.size(); ++i) {
        const json payload = json::parse(messages[i].payload, nullptr, false);
        if (payload.is_object() && payload.value("type", "").starts_with("cmd.thing.")) ++found;
    }
    return found;
}

// Starts every test with the stored rows, a running daemon and a connected app. A test usually
// submits a request, waits for the bus command and the progress it causes, publishes the adapter's
// reports and then takes the final response. Tests that look into the database stop the daemon
// first.
class LearnTest : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // A fatal failure inside a helper only leaves the helper, so the macro is needed to end
        // SetUp() as well.
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            // The inner block closes the database before the daemon is started on it.
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec("INSERT INTO room (roomId, roomType, outside) VALUES (7, 'living', 0);"));
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "12", inclusionReport("zwave-ad", "12").dump())));
            // Devices 1 and 2 are the two channels of thing 1. Device 4 has the same model but a
            // null thingId, which makes it the one whose thing has gone.
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                                      "(1, 'vesk', NULL, NULL, 1, 'ch_1'), (2, 'vesk', NULL, NULL, 1, 'ch_2'), "
                                      "(3, 'FSR62', NULL, NULL, NULL, NULL), (4, 'vesk', NULL, NULL, NULL, NULL);"));
        }
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    void TearDown() override { app.expectSingleResponses(); }

    // Sends the request and returns its id; its frames come later.
    json submit(json data)
    {
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The id is
        // read after the call, as requestData() sets none.
        EXPECT_TRUE(app.submit(data));
        return data["requestId"];
    }

    json finalResponse(const json& requestId)
    {
        const std::optional<json> frame = app.waitForResponse(requestId);
        EXPECT_TRUE(frame) << "no final response to " << requestId;
        // Hands on a null value when nothing came, so the test goes on to its own checks instead
        // of reading an empty optional.
        return frame.value_or(json());
    }

    // Returns after the final response, so requests sent through it run strictly one after the
    // other.
    json answer(json data) { return finalResponse(submit(std::move(data))); }

    // The progress reply of the step, with its param.
    json progress(const json& requestId, int step, size_t from = 0)
    {
        // Searches from the first frame by default, so a step that was reported before this call
        // is still found; the requestId keeps the steps of other requests out.
        const std::optional<json> frame =
            app.waitFor([&](const json& candidate) { return isProgressOf(candidate, requestId, step); }, kWait, from);
        EXPECT_TRUE(frame) << "no progress " << step << " for " << requestId;
        return frame ? field(*frame, "/msg/data/param") : json();
    }

    // What the house reports about the running learn process; the tests expect null when there is
    // none. It is a request of its own and can be made while another is still open.
    json learning() { return field(answer(requestData("get", "house", nullptr, nullptr)), "/msg/data/param/learning"); }

    // ASSERT ends only this helper. If publishing fails, the test goes on and the failure is still
    // recorded.
    void publish(const char* topic, const json& message) { ASSERT_TRUE(bus.publish(topic, message.dump())); }

    AppClient app;
};

TEST_F(LearnTest, AppInclusionAddsTheThingWithTheRequestsNameRoomAndClientData)
{
    // Taken before the request is sent: a command that arrives quickly is not missed, and older
    // messages do not match. The same pattern serves for frames and log lines below.
    const size_t busFrom = bus.count();
    const json add = submit(requestData("add", "device", nullptr, {{"model", "auto"}, {"name", "Porch"}, {"room", 7}},
                                        {{"icon", "lamp"}}));

    const std::optional<json> command = commandOn(bus, zwaveCommands, "cmd.thing.inclusion", busFrom);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["serv"], "zwave-ad");
    EXPECT_EQ((*command)["val_t"], "bool");
    EXPECT_EQ((*command)["val"], true);
    EXPECT_EQ((*command)["props"], json::object());
    EXPECT_EQ((*command)["tags"], json::array());
    EXPECT_EQ((*command)["src"], "tessarin");

    const json started = progress(add, 0);
    // The thing is not known while its inclusion is starting; an exclusion, in contrast, names it
    // in its first step.
    EXPECT_FALSE(started.contains("thing")) << started;
    // The time left shrinks from the moment the step begins, so the test allows a range and not
    // one exact value.
    EXPECT_GT(started["timeoutIn"].get<int64_t>(), 0);
    EXPECT_LE(started["timeoutIn"].get<int64_t>(), 120000);
    ASSERT_TRUE(app.waitFor([](const json& frame) {
        return isNotify(frame, "set", "house") && field(frame, "/msg/data/param/learning/cmd") == "add";
    }));
    const json during = learning();
    EXPECT_EQ(during["cmd"], "add");
    EXPECT_EQ(during["step"], 0);
    // The member belongs to deletions, where it is false for an exclusion and true for a forced
    // one.
    EXPECT_FALSE(during.contains("force"));

    // Each new status moves the inclusion one step on: started is step 1, added is step 2. Waiting
    // for the reply before publishing the next report ties each step to its own report.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.thing.inclusion_status_report", "ADD_NODE_STARTED"));
    EXPECT_EQ(progress(add, 1)["vesk"], (json{{"progress", "ADD_NODE_STARTED"}}));
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.thing.inclusion_status_report", "ADD_NODE_ADDED"));
    // Past its first step an adapter's inclusion gets ten minutes.
    EXPECT_GT(progress(add, 2)["timeoutIn"].get<int64_t>(), 120000);
    // The same status again. No reply is awaited, as none should come; the count of progress
    // replies below would be 4 if it made a step.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.thing.inclusion_status_report", "ADD_NODE_ADDED"));
    publish(zwaveEvents, inclusionReport("zwave-ad", "30"));

    const json done = finalResponse(add);
    ASSERT_EQ(field(done, "/msg/data/success"), true) << done;
    const json result = field(done, "/msg/data/param");
    // One device for each of the two channels in the report; the id in the answer is that of the
    // first.
    ASSERT_EQ(result["devices"].size(), 2u) << result;
    EXPECT_EQ(result["id"], result["devices"][0]);
    // Counted after the final response, when the steps 0, 1 and 2 have all been seen and the
    // repeated status has been followed by the report that ended the inclusion.
    size_t progressReplies = 0;
    for (const std::string& text : app.frames()) {
        const json frame = json::parse(text, nullptr, false);
        if (isResponseTo(frame, add) && field(frame, "/msg/data/success").is_null()) ++progressReplies;
    }
    EXPECT_EQ(progressReplies, 3u) << "a repeated step is no progress";
    EXPECT_TRUE(learning().is_null());

    // The daemon is stopped first, so the file is read with no writer at work and shows what would
    // survive a restart.
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    const std::string thingId = std::to_string(result["thing"].get<int64_t>());
    EXPECT_EQ(database.query("SELECT thingName, roomId FROM Thing WHERE thingId = " + thingId),
              (std::vector<SqliteFile::Row>{{"Porch", "7"}}));
    // The room of the request reaches the devices too, not only the thing, and the client data
    // below is stored once per device.
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device WHERE roomId = 7 AND thingId = " + thingId), "2");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM clientdevicedata WHERE dataName = 'icon' AND deviceId IN "
                              "(SELECT deviceId FROM device WHERE thingId = " + thingId + ")"),
              "2");
}

// A failure logged on the way of an inclusion report: by the handler that takes it off the bus,
// the thing that reads it, or the learn handler.
bool inclusionFailure(std::string_view line)
{
    static constexpr std::string_view tags[] = {"VeskHandler: ", "VeskThing: ", "LearnHandler: "};
    return line.find("Failed") != std::string_view::npos &&
           std::any_of(std::begin(tags), std::end(tags), [&](std::string_view tag) { return line.starts_with(tag); });
}

// A report the daemon cannot store as it is, or one for a node it already has, ends the
// inclusion that asked for it with the failure, with one line naming the misfit; nothing is stored.
TEST_F(LearnTest, InclusionReportsThatDoNotFitEndTheInclusionWithItsFailure)
{
    // Starts from a good report for the unused address "30" and changes its val, so that each case
    // fails for the reason it names and not because of the rest.
    const auto withVal = [](const std::function<void(json&)>& change) {
        json report = inclusionReport("zwave-ad", "30");
        change(report["val"]);
        return report;
    };
    struct Case {
        const char* what;
        json report;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"numeric address", withVal([](json& val) { val["address"] = 30; }),
         "VeskThing: Failed to parse thing address from VESK message: "},
        {"wildcard address", withVal([](json& val) { val["address"] = "32/#"; }),
         "VeskThing: Failed to parse thing address from VESK message: "},
        {"plus in the address", withVal([](json& val) { val["address"] = "3+"; }),
         "VeskThing: Failed to parse thing address from VESK message: "},
        {"wildcard in a service address",
         withVal([](json& val) { val["services"][1]["address"] = "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:#"; }),
         "VeskThing: Failed to parse services from inclusion report: service 1: address"},
        {"groups that are not strings", withVal([](json& val) { val["groups"] = {1, 2}; }),
         "VeskThing: Failed to extract groups from inclusion report: "},
        {"service groups that are not strings",
         withVal([](json& val) {
             // Without groups of the node's own, the report depends on those of its services, so
             // the bad value in service 0 comes into play.
             val.erase("groups");
             val["services"][0]["groups"] = {5};
         }),
         "VeskThing: Failed to parse services from inclusion report: service 0: groups"},
        {"props that are not an object", withVal([](json& val) { val["services"][0]["props"] = json::array(); }),
         "VeskThing: Failed to parse services from inclusion report: service 0: props is not an object"},
        {"services that are not objects", withVal([](json& val) { val["services"] = {1, "two"}; }),
         "VeskThing: Failed to parse services from inclusion report: service 0: service is not an object"},
        {"more services than a node has", withVal([](json& val) { val["services"] = json(1000, 7); }),
         "VeskThing: Failed to parse services from inclusion report: services is not an array of at most 256"},
        {"more groups than a node has",
         withVal([](json& val) {
             val["groups"] = json::array();
             // Indexes 0 to 256 give 257 groups, one more than the limit of 256.
             for (int i = 0; i < 257; ++i) val["groups"].push_back("ch_" + std::to_string(i));
         }),
         "VeskThing: Failed to extract groups from inclusion report: "},
        {"distinct groups over the services past the limit",
         withVal([](json& val) {
             val.erase("groups");
             for (json& service : val["services"]) {
                 service["groups"] = json::array();
                 // 129 groups on each of two services stay below the limit one by one but make 258
                 // together. Prefixing the service address keeps them distinct; equal names could
                 // otherwise count once.
                 for (int i = 0; i < 129; ++i) service["groups"].push_back(service["address"].get<std::string>() + std::to_string(i));
             }
         }),
         "VeskThing: Failed to extract groups from inclusion report: more than 256 groups"},
        {"a node already included", inclusionReport("zwave-ad", "12"), "LearnHandler: Thing already included. id=1"},
    };
    // All cases share one daemon. Each inclusion has to end before the next begins, otherwise the
    // next would be refused as busy.
    for (const Case& refused : cases) {
        const size_t busFrom = bus.count();
        // Several cases expect the same line, so the search must begin behind the lines of the
        // case before.
        const size_t lineFrom = daemon.lineCount();
        const json add = submit(requestData("add", "device", nullptr, {{"model", "auto"}}));
        // The command shows that the inclusion is running; a report published earlier would not
        // belong to it.
        ASSERT_TRUE(commandOn(bus, zwaveCommands, "cmd.thing.inclusion", busFrom)) << refused.what;
        publish(zwaveEvents, refused.report);
        const json done = finalResponse(add);
        EXPECT_EQ(field(done, "/msg/data/success"), false) << refused.what;
        EXPECT_EQ(errorText(done), "failed to add thing") << refused.what;
        EXPECT_TRUE(daemon.waitForLine(refused.line, kWait, lineFrom)) << refused.what;
        // At most one and not exactly one: the line for a node already included does not contain
        // "Failed" and so is not counted by inclusionFailure().
        EXPECT_LE(daemon.lines(inclusionFailure, lineFrom).size(), 1u) << refused.what;
    }
    EXPECT_TRUE(learning().is_null());
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // Still the rows from SetUp(): one thing and four devices after every refused report.
    EXPECT_EQ(database.scalar("SELECT count(*) FROM Thing"), "1");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device"), "4");
}

// A newer report whose main sensor's props were no object was stored, and then every start
// lost every device of the house while building that one. Such a report is refused; a row
// that holds one already costs no device.
TEST_F(LearnTest, NewerReportThatDoesNotFitIsRefusedAndEveryDeviceStillLoads)
{
    // The address is that of stored thing 1, and no inclusion is running, so the report is taken
    // as an update. The new sensor becomes service 2, behind the two switches.
    json report = inclusionReport("zwave-ad", "12");
    report["val"]["services"].push_back({{"name", "sensor_temp"},
                                         {"address", "/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:12_1"},
                                         {"groups", {"ch_1"}},
                                         {"props", json::object()}});
    size_t from = daemon.lineCount();
    publish(zwaveEvents, report);
    // First accepted with props that are an object, which proves that the refusal below comes from
    // the props and not from the added service.
    ASSERT_TRUE(daemon.waitForLine("VeskThing: Updating inclusion report", kWait, from));
    // The report keeps this value from here on; the second round of the loop plants the same
    // document in the row.
    report["val"]["services"][2]["props"] = json::array();
    from = daemon.lineCount();
    publish(zwaveEvents, report);
    EXPECT_TRUE(daemon.waitForLine(
        "VeskThing: Failed to parse services from inclusion report: service 2: props is not an object", kWait, from));
    EXPECT_TRUE(daemon.waitForLine("VeskThing: Skipping update", kWait, from));

    const auto deviceIds = [this] {
        std::vector<int64_t> ids;
        const json get = answer({{"cmd", "get"}, {"component", nullptr}, {"id", nullptr},
                                 {"param", {{"components", {"device"}}}}});
        for (const json& device : field(get, "/msg/data/param/device"))
            ids.push_back(device["id"].get<int64_t>());
        // Sorted because the test is about which devices load, not about the order in which they
        // are listed.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<int64_t> all = {1, 2, 3, 4};
    // The first round restarts with the row as the refusal left it, the second with the bad report
    // written straight into it, past the check that refuses it on the bus.
    for (const bool plantedRow : {false, true}) {
        app.close();
        ASSERT_EQ(daemon.stop(), 0);
        if (plantedRow) {
            SqliteFile database(daemon.databasePath());
            std::string text = report.dump();
            // Doubles each single quote for the SQL literal. The insertion moves the original
            // quote to quote + 1, so the search goes on at quote + 2; from quote + 1 it would find
            // the same one again and never end.
            for (size_t quote = text.find('\''); quote != std::string::npos; quote = text.find('\'', quote + 2))
                text.insert(quote, 1, '\'');
            ASSERT_TRUE(database.exec("UPDATE Thing SET inclusionReport = '" + text + "' WHERE thingId = 1;"));
        }
        // Daemon and connection are both new in each round, so the list of devices comes from what
        // was loaded at this start.
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
        EXPECT_EQ(deviceIds(), all) << (plantedRow ? "with the report planted in the row" : "after the refusal");
    }
}

// Each refusal is one error reply, and no adapter hears of it.
TEST_F(LearnTest, RefusedRequestsAreAnsweredOnceWithTheirText)
{
    struct Case {
        json data;
        std::string error;
    };
    // Rows with two faults fix the order of the checks: with a bad room and a bad model, the model
    // is named. Missing and null are told apart for the adapter, "required" against "may not be
    // null", and the string "1" does not find device 1. Device 3 has no adapter to force anything
    // on, while device 4 has the adapter's model but no thing.
    const std::vector<Case> cases = {
        {requestData("add", "device", nullptr, {{"model", "vesk"}}), "param.model: no such model"},
        {requestData("add", "device", nullptr, {{"room", "x"}, {"model", 5}}), "param.model: no such model"},
        {requestData("add", "device", nullptr, {{"technology", "zwave"}}), "param.model is required when adding devices"},
        {requestData("add", "device", nullptr, 5), "param must be an object"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"functionality", "other"}}),
         "param.functionality must be null or a valid functionality"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"name", ""}}), "invalid param.name"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"lrn", "yes"}}),
         "param.lrn must be true, false or null"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"takeover", true}}),
         "unexpected parameter param['takeover']"},
        {requestData("add", "device", nullptr, {{"model", "auto"}}, 5), "msg.client must be null or an object"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"room", 99}}), "room with id param.room not found"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"technology", "ZWave"}}),
         "param.technology must be lower case"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"technology", "zigbee-ad"}}),
         "param.technology may not end with -ad"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"technology", "z wave"}}),
         "param.technology contains forbidden characters"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"technology", ""}}),
         "param.technology may not be empty"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"adapter", "zwave"}}),
         "param.adapter may not be used with component 'device' - use param.technology"},
        {requestData("add", "device", nullptr, {{"model", "auto"}, {"props", {{"a", "1"}, {"b", 2}}}}),
         "props['b'] is not a string"},
        {requestData("add", "thing", nullptr, json::object()), "param.adapter is required"},
        {requestData("add", "thing", nullptr, {{"adapter", "zwave"}, {"technology", "zwave"}}),
         "param.adapter conflicts with param.technology"},
        {requestData("add", "thing", nullptr, {{"adapter", "zwave"}, {"model", "auto"}}),
         "unexpected parameter param['model']"},
        {requestData("add", "thing", nullptr, {{"adapter", nullptr}}), "param.adapter may not be null"},
        {requestData("delete", "device", 1, {{"force", "yes"}}), "'force' must be true or false"},
        {requestData("delete", "device", 1, {{"force", nullptr}}), "'force' must be true or false"},
        {requestData("delete", "device", 1, 7), "param must be an object"},
        {requestData("delete", "device", 99, nullptr), "device not found"},
        {requestData("delete", "device", "1", nullptr), "device not found"},
        {requestData("delete", "thing", 99, nullptr), "thing not found"},
        {requestData("delete", "device", nullptr, json::object()), "param.technology is required"},
        {requestData("delete", "device", nullptr, {{"technology", "zwave"}, {"model", "x"}}), "unexpected param.model"},
        {requestData("delete", "device", nullptr, {{"force", true}}), "device not found"},
        {requestData("delete", "device", 3, {{"force", true}}), "this device cannot be force deleted"},
        {requestData("delete", "device", 4, {{"force", true}}), "nothing to force delete"},
        // An adapter's device whose thing has gone has no adapter to send the exclusion to.
        {requestData("delete", "device", 4, nullptr), "Failed to start exclusion process"},
        {requestData("lrn", "device", 99, nullptr), "Device not found."},
        {requestData("lrn", "room", 7, nullptr), "Expected component to be 'device'."},
        {requestData("lrn", "device", 3, nullptr), "device model not implemented"},
        {requestData("unlrn", "device", nullptr, nullptr), "Device not found."},
        {requestData("unlrn", "device", 3, nullptr), "device is not paired"},
    };
    // Taken once before the loop, so the check behind it covers the bus traffic of all rows
    // together.
    const size_t busFrom = bus.count();
    for (const Case& refused : cases) {
        const json frame = answer(refused.data);
        EXPECT_EQ(field(frame, "/msg/data/success"), false) << refused.data;
        EXPECT_EQ(errorText(frame), refused.error) << refused.data;
        // These refusals carry text alone; a code appears when an adapter reports an error of its
        // own.
        EXPECT_TRUE(field(frame, "/msg/data/errors/0/code").is_null()) << refused.data;
    }
    EXPECT_EQ(learnCommandsSince(bus, busFrom), 0u);
    // A refused request must not leave a learn process behind, which would make later requests
    // fail as busy.
    EXPECT_TRUE(learning().is_null());
}

// Devices without an adapter are added, refused and deleted in the same request.
TEST_F(LearnTest, DevicesWithoutAdapterAreAnsweredAtOnce)
{
    // Marks the frames before the request, because the device is added and deleted again before
    // the answer has been read.
    const size_t appFrom = app.count();
    // Without a gateway module a radio device cannot be taught in.
    const json failed = answer(requestData("add", "device", nullptr, {{"model", "FSR61"}}));
    EXPECT_EQ(errorText(failed), "there is a problem with the EnOcean module.");
    // The device made for the teach-in does not stay.
    const std::optional<json> added = app.waitFor([](const json& f) { return isNotify(f, "add", "device"); }, kWait, appFrom);
    ASSERT_TRUE(added);
    // The add notification carries the id inside param, the delete notification directly in data,
    // hence the two different paths.
    const json addedId = field(*added, "/msg/data/param/id");
    EXPECT_TRUE(app.waitFor(
        [&](const json& f) { return isNotify(f, "delete", "device") && field(f, "/msg/data/id") == addedId; }, kWait,
        appFrom));

    // With lrn false the teach-in is left out, so the same model that failed above can be added
    // without the gateway module.
    const json kept = answer(requestData("add", "device", nullptr, {{"model", "FSR61"}, {"lrn", false}, {"name", "Fan"}}));
    ASSERT_EQ(field(kept, "/msg/data/success"), true) << kept;
    const int64_t keptId = field(kept, "/msg/data/param/id").get<int64_t>();

    // Device 3 has a model without a driver, yet a plain delete removes it at once; a forced one
    // is refused in the test above.
    const json deleted = answer(requestData("delete", "device", 3, nullptr));
    EXPECT_EQ(field(deleted, "/msg/data/success"), true) << deleted;
    EXPECT_TRUE(field(deleted, "/msg/data/param").is_null());

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT model FROM device WHERE deviceId = " + std::to_string(keptId)), "FSR61");
    // The value is stored as JSON text, which is why the quotes belong to the expected string. The
    // trim takes off line feeds, character 10, around it.
    EXPECT_EQ(database.scalar("SELECT trim(dataValue, char(10)) FROM clientdevicedata WHERE dataName = 'name' AND deviceId = " +
                              std::to_string(keptId)),
              "\"Fan\"");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device WHERE deviceId IN (3, " + addedId.dump() + ")"), "0");
}

// While an inclusion runs, any other adapter request is busy, a report another adapter sends
// meanwhile gets none of the inclusion's parameters, and a cancel ends it.
TEST_F(LearnTest, RunningInclusionRefusesOthersUntilCancelled)
{
    const size_t busFrom = bus.count();
    // With no model given, the technology picks the adapter: the command is expected on the Zigbee
    // topic and with "zigbee" as its serv.
    const json add = submit(requestData("add", "device", nullptr,
                                        {{"model", nullptr}, {"technology", "zigbee"}, {"name", "Garden"}, {"room", 7}}));
    const std::optional<json> command = commandOn(bus, zigbeeCommands, "cmd.thing.inclusion", busFrom);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["serv"], "zigbee");
    // Waiting for step 0 makes sure the inclusion is running before the other requests try to get
    // in.
    progress(add, 0);

    const std::vector<json> busy = {
        requestData("add", "device", nullptr, {{"model", "auto"}}),
        requestData("add", "thing", nullptr, {{"adapter", "zwave"}}),
        requestData("delete", "device", 1, nullptr),
        requestData("delete", "device", 1, {{"force", true}}),
        // Neither names a device: they are not the inclusion's own.
        requestData("delete", "thing", 1, nullptr),
        requestData("delete", "device", nullptr, {{"technology", "zigbee"}}),
    };
    // One of each kind: two additions, a plain and a forced deletion, one of a thing and one by
    // technology. All get the same text, and the inclusion goes on.
    for (const json& data : busy) EXPECT_EQ(errorText(answer(data)), "Another device is being added") << data;

    // An unused address from the other adapter. The thing is stored, as the add notification
    // shows, but it must not take the name and room meant for the Zigbee device.
    publish(zwaveEvents, inclusionReport("zwave-ad", "40"));
    const std::optional<json> other =
        app.waitFor([](const json& f) { return isNotify(f, "add", "thing"); });
    ASSERT_TRUE(other);
    const json otherThing = field(*other, "/msg/data/param/id");

    // Start and stop commands have the same type and differ in val, so the search has to begin
    // behind the start command.
    const size_t stopFrom = bus.count();
    // A null id turns the request into a cancel whatever the component is; with id 7 the same
    // component is refused in the table of refusals.
    const json cancel = answer(requestData("lrn", "room", nullptr, nullptr));
    EXPECT_EQ(field(cancel, "/msg/data/success"), true) << cancel;
    EXPECT_TRUE(field(cancel, "/msg/data/param").is_null());
    // Two answers come from one cancel: success for the request that cancels, and this error for
    // the inclusion that was waiting.
    EXPECT_EQ(errorText(finalResponse(add)), "Cancelled by client");
    const std::optional<json> stop = commandOn(bus, zigbeeCommands, "cmd.thing.inclusion", stopFrom);
    ASSERT_TRUE(stop);
    EXPECT_EQ((*stop)["val"], false);
    EXPECT_TRUE(learning().is_null());
    // With nothing running a cancel only succeeds.
    EXPECT_EQ(field(answer(requestData("lrn", "device", nullptr, nullptr)), "/msg/data/success"), true);

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // coalesce() turns the null name and room into '' and 0, so the row can be compared as text.
    // "Garden" and 7 here would mean the inclusion's parameters had been used.
    EXPECT_EQ(database.query("SELECT coalesce(thingName, ''), coalesce(roomId, 0) FROM Thing WHERE thingId = " +
                             otherThing.dump()),
              (std::vector<SqliteFile::Row>{{"", "0"}}));
}

TEST_F(LearnTest, SecondExclusionTakesOverAndTheReportEndsIt)
{
    const size_t busFrom = bus.count();
    // The request names one device, but the exclusion concerns the whole thing: the first step
    // lists both of its devices.
    const json first = submit(requestData("delete", "device", 1, nullptr));
    const std::optional<json> command = commandOn(bus, zwaveCommands, "cmd.thing.exclusion", busFrom);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["val"], true);
    const json started = progress(first, 0);
    EXPECT_EQ(started["thing"], 1);
    EXPECT_EQ(started["devices"], json::array({1, 2}));
    const json during = learning();
    EXPECT_EQ(during["cmd"], "delete");
    EXPECT_EQ(during["force"], false);

    // The first exclusion must survive both refused attempts. That it is still open shows below,
    // where the valid takeover ends it with its own text.
    EXPECT_EQ(errorText(answer(requestData("delete", "device", 1, nullptr))),
              "param.takeover must be true to take over when a device is being deleted");
    // The takeover is allowed but force is no bool, so the request is refused before it takes
    // anything over.
    EXPECT_EQ(errorText(answer(requestData("delete", "device", 1, {{"takeover", true}, {"force", 1}}))),
              "'force' must be true or false");
    const json second = submit(requestData("delete", "device", 1, {{"takeover", true}}));
    EXPECT_EQ(errorText(finalResponse(first)), "taken over by another request.");

    // From here on the adapter's reports count for the second request; the first has had its final
    // response.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.thing.exclusion_status_report", "REMOVE_NODE_STARTED"));
    EXPECT_EQ(progress(second, 1)["vesk"], (json{{"progress", "REMOVE_NODE_STARTED"}}));
    const size_t appFrom = app.count();
    // The report carries the address alone, which is enough to find thing 1 and end the exclusion
    // of it.
    publish(zwaveEvents, exclusionReport("12"));
    const json done = finalResponse(second);
    EXPECT_EQ(field(done, "/msg/data/success"), true) << done;
    EXPECT_TRUE(field(done, "/msg/data/param").is_null());
    EXPECT_TRUE(app.waitFor([](const json& f) { return isNotify(f, "delete", "thing") && field(f, "/msg/data/id") == 1; },
                            kWait, appFrom));

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device WHERE deviceId IN (1, 2)"), "0");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM Thing WHERE thingId = 1"), "0");
}

// A forced deletion of the device being excluded stops the exclusion, and the adapter's
// report removes the thing and its devices with their rows and notifications.
TEST_F(LearnTest, ForceDeleteReplacesTheExclusionAndRemovesTheThing)
{
    const size_t startFrom = bus.count();
    // Device 2 this time, to show that either device leads to the same thing.
    const json exclusion = submit(requestData("delete", "device", 2, nullptr));
    ASSERT_TRUE(commandOn(bus, zwaveCommands, "cmd.thing.exclusion", startFrom));
    // The exclusion has to be under way before the forced request comes, or there would be nothing
    // for it to replace.
    progress(exclusion, 0);
    const size_t busFrom = bus.count();
    const json force = submit(requestData("delete", "device", 2, {{"force", true}}));
    EXPECT_EQ(errorText(finalResponse(exclusion)), "force deleting instead");
    // Both searches start from the same mark, so the test demands that the stop and the delete
    // command are sent, not that they come in a certain order.
    const std::optional<json> stop = commandOn(bus, zwaveCommands, "cmd.thing.exclusion", busFrom);
    ASSERT_TRUE(stop);
    EXPECT_EQ((*stop)["val"], false);
    const std::optional<json> command = commandOn(bus, zwaveCommands, "cmd.thing.delete", busFrom);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["val_t"], "str_map");
    // Unlike the exclusion, which sends a plain bool and lets the adapter find the node, this
    // command names the address of the thing.
    EXPECT_EQ((*command)["val"], (json{{"address", "12"}, {"stop", ""}}));
    progress(force, 0);
    EXPECT_EQ(learning()["force"], true);

    // A forced deletion is tracked by remove_status_report, not by the exclusion_status_report of
    // an ordinary exclusion.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.thing.remove_status_report", "REMOVE_NODE_STARTED"));
    progress(force, 1);
    const size_t appFrom = app.count();
    publish(zwaveEvents, exclusionReport("12"));
    EXPECT_EQ(field(finalResponse(force), "/msg/data/success"), true);
    // The thing's notification is the last one expected, so after it the deletions of the devices
    // must already be among the frames. The final response alone would not guarantee that.
    ASSERT_TRUE(app.waitFor([](const json& f) { return isNotify(f, "delete", "thing"); }, kWait, appFrom));

    std::vector<json> deletions;
    const std::vector<std::string> frames = app.frames();
    for (size_t i = appFrom; i < frames.size(); ++i) {
        const std::string& text = frames[i];
        const json frame = json::parse(text, nullptr, false);
        // Other notifications may lie in between; the filter leaves the component and id of the
        // deletions in the order they came.
        if (isNotify(frame, "delete", "device") || isNotify(frame, "delete", "thing"))
            deletions.push_back({field(frame, "/msg/data/component"), field(frame, "/msg/data/id")});
    }
    // The devices go before the thing they belong to, and each is reported once although the
    // request named only device 2.
    EXPECT_EQ(deletions, (std::vector<json>{{"device", 1}, {"device", 2}, {"thing", 1}}));

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_EQ(database.scalar("SELECT count(*) FROM device WHERE thingId = 1 OR deviceId IN (1, 2)"), "0");
    EXPECT_EQ(database.scalar("SELECT count(*) FROM Thing"), "0");
}

// Only an error report from the exclusion's own adapter resource that names an exclusion
// ends it, with the adapter's value as the code; nothing is deleted.
TEST_F(LearnTest, AdapterErrorReportEndsARunningExclusion)
{
    const json exclusion = submit(requestData("delete", "thing", 1, nullptr));
    progress(exclusion, 0);
    // The right adapter, but the error speaks of an inclusion. The report after it has the right
    // subject and the wrong adapter; neither may end the exclusion.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.error.report", 1, {{"src", "inclusion"}}));
    publish("pt:j1/mt:evt/rt:ad/rn:zigbee/ad:1", adapterEvent("zigbee", "evt.error.report", 2, {{"src", "exclusion"}}));
    // The three reports carry different values, so the code in the answer tells which of them
    // ended the exclusion: 17 is this one, 1 or 2 would be one of the others.
    publish(zwaveEvents, adapterEvent("zwave-ad", "evt.error.report", 17, {{"src", "exclusion"}}));

    const json failed = finalResponse(exclusion);
    EXPECT_EQ(errorText(failed), "exclusion failed");
    EXPECT_EQ(field(failed, "/msg/data/errors/0/code"), 17);
    EXPECT_TRUE(learning().is_null());
    // The thing can still be fetched, so the failed exclusion has removed nothing.
    EXPECT_EQ(field(answer(requestData("get", "thing", 1, nullptr)), "/msg/data/success"), true);
}

} // namespace
} // namespace e2e
