// The app's gets, sets, adds and deletes, the configuration export and factory reset and the
// raw Vesk pass-through, against the running daemon over the WebSocket and the bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"
#include "harness/ZwaveNode.h"
#include "util/Base64.h"
#include "util/Paths.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";
// Each bus request names this topic in resp_to, which is how the tests tell replies from the other
// traffic.
constexpr const char* replyTopic = "pt:j1/mt:rsp/rt:app/rn:e2e/ad:1";
const std::string switchAddress = zwaveServiceAddress("out_bin_switch", 1);
// A service that claims the daemon's own command resource as its address.
constexpr const char* ownAddress = "/rt:app/rn:tessarin/ad:1";

// Device 1 holds group ch_1, which has the switch and vendor_own. The latter is found by name but
// refused for its address, so the two refusals, unknown service and invalid address, can be tested
// apart.
json inclusionReport()
{
    json own = zwaveService("vendor_own", 1);
    own["address"] = ownAddress;
    // The meter belongs to the node's other group, and so to another device.
    return zwaveInclusionReport("Plug", {"ch_1", "ch_2"}, {zwaveService("out_bin_switch", 1), own,
                                                         zwaveService("meter_elec", 2)});
}

// The one error text of a response's data, or what is wrong with it.
std::string errorOf(const json& data)
{
    // A missing "success" counts as true and so fails the check. The text returned then matches no
    // expected error, and the failed comparison prints the whole data.
    if (data.value("success", true) != false || !data["errors"].is_array() || data["errors"].size() != 1)
        return "<not one error>: " + data.dump();
    return data["errors"][0]["msg"].get<std::string>();
}

// A Vesk thing with a switch (device 1) and a device of a model without a driver (device 2).
class Requests : public DaemonFixture {
protected:
    // The order matters: the database is created, the rows are written straight into its file, and
    // only then is the daemon started, so that it loads them. The inner block ends the test's own
    // use of the file before that start.
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            SqliteFile database(daemon.databasePath());
            // Read before the test's rows go in, so this is the state that a factory reset has to
            // bring back.
            defaults = modelRows(database);
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "12", inclusionReport().dump())));
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                      "VALUES (1, 'vesk', NULL, NULL, 1, 'ch_1'), "
                                      "(2, 'eltako_fsr61', NULL, NULL, NULL, NULL);"));
        }
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    // The data of the final response over the WebSocket.
    json answer(json data)
    {
        // request() writes a requestId into the object it is given, so the data is taken by value
        // and the caller's object stays as it was.
        const std::optional<json> frame = app.request(data);
        EXPECT_TRUE(frame.has_value()) << data.dump();
        return frame ? (*frame)["msg"]["data"] : json();
    }

    // Sends the request over the bus and returns the "val" of its reply.
    json answerOnBus(const json& data, const std::string& uid)
    {
        // The uid comes back as "corid" in the reply. It has to be different for each request of a
        // test, or replies could not be matched and counted.
        const json request = {{"ver", "1"},    {"type", "cmd.ls7.request"}, {"val_t", "object"},
                              {"uid", uid},    {"resp_to", replyTopic},     {"src", "cloud"},
                              {"val", data}};
        // Taken before publishing: a reply that arrives before the wait begins is still found, and
        // older messages are not searched.
        const size_t from = bus.count();
        EXPECT_TRUE(bus.publish(requestTopic, request.dump()));
        // The topic is compared first, so only payloads on the reply topic are parsed here.
        const std::optional<MqttMessage> reply = bus.waitFor(
            [&](const MqttMessage& m) { return m.topic == replyTopic && json::parse(m.payload)["corid"] == uid; },
            kWait, from);
        EXPECT_TRUE(reply) << data.dump();
        return reply ? json::parse(reply->payload)["val"] : json();
    }

    // How many replies the bus carried for each request uid.
    std::map<std::string, int> repliesByUid() const
    {
        // Two replies to one request show up as a count of 2, which waiting for the first reply
        // alone would not reveal.
        std::map<std::string, int> counts;
        for (const MqttMessage& message : bus.messages()) {
            if (message.topic == replyTopic) ++counts[json::parse(message.payload)["corid"].get<std::string>()];
        }
        return counts;
    }

    // Gives the new area's id. The hNumber goes along because the export test needs a property
    // whose write is deferred.
    int64_t addArea()
    {
        const json added = answer({{"cmd", "add"},
                                   {"component", "area"},
                                   {"param", {{"name", "Flat"}, {"type", "residential"}, {"props", {{"hNumber", "H0101"}}}}}});
        EXPECT_EQ(added["success"], true) << added.dump();
        return added["param"]["id"].get<int64_t>();
    }

    // The rows of the model's tables, by table.
    static std::map<std::string, std::vector<SqliteFile::Row>> modelRows(SqliteFile& database)
    {
        // Sorting by the first column keeps the row order steady, so that two readings can be
        // compared as a whole.
        std::map<std::string, std::vector<SqliteFile::Row>> rows;
        for (const char* table : {"room", "clientroomdata", "Area", "AreaProperty", "device", "Thing", "macro",
                                  "macroroomdata", "macrodevicedata", "housemode", "shortcut", "timer"})
            rows[table] = database.query(std::string("SELECT * FROM ") + table + " ORDER BY 1;");
        return rows;
    }

    AppClient app;
    std::map<std::string, std::vector<SqliteFile::Row>> defaults; // of a new database
};

// A vesk payload with one member changed; a null value removes the member.
json vesk(const char* name = nullptr, json value = nullptr)
{
    // The unchanged payload is one that device 1 accepts, so each refused variant fails for its
    // one change alone.
    json payload = {{"serv", "out_bin_switch"}, {"type", "cmd.binary.set"}, {"val_t", "bool"}, {"val", true}};
    // vesk("type", nullptr) drops the type, vesk("serv", "x") replaces the service, and vesk()
    // changes nothing.
    if (name && value.is_null()) payload.erase(name);
    else if (name) payload[name] = value;
    return payload;
}

// Id and payload are free JSON, so that a text id such as "1" or a payload of 5 can be sent as
// well.
json veskRequest(json id, json payload)
{
    return {{"cmd", "vesk"}, {"component", "device"}, {"id", id}, {"param", payload}};
}

// Each request has to be refused with one exact text, once per channel and without side effects on
// the bus. The counting comes after all cases, since a second answer may arrive later than the
// first.
TEST_F(Requests, EveryRefusalIsAnsweredOnceOverTheWebSocketAndTheBus)
{
    // An existing area is needed to reach "area does not support set command"; an unknown id is
    // refused earlier, with "area not found".
    const int64_t area = addArea();
    struct Refusal {
        json data;
        std::string text;
    };
    // Some texts depend on the order of the checks. Device 2 with the payload 5 is refused as not
    // vesk, so the device's kind is checked before the payload. The id 9223372036854775808 is one
    // more than a signed 64-bit integer holds and reads as no id, hence "not found" rather than a
    // format error. An element of an array has no name, which is why the param [1] is reported as
    // param['']. Deletes share the plain "not found", while gets name the component.
    const std::vector<Refusal> cases = {
        {{{"cmd", "get"}, {"component", "device"}, {"id", "1"}}, "device not found"},
        {{{"cmd", "get"}, {"component", "device"}, {"id", 1.5}}, "device not found"},
        {{{"cmd", "get"}, {"component", "device"}, {"id", 9223372036854775808ull}}, "device not found"},
        {{{"cmd", "get"}, {"component", "room"}, {"id", 999}}, "room not found"},
        {{{"cmd", "get"}, {"component", "area"}, {"id", 999}}, "area not found"},
        {{{"cmd", "get"}, {"component", "thing"}, {"id", true}}, "thing not found"},
        {{{"cmd", "get"}, {"component", "timer"}, {"id", 999}}, "timer not found"},
        {{{"cmd", "get"}, {"component", "shortcut"}, {"id", 999}}, "shortcut not found"},
        {{{"cmd", "get"}, {"component", "mode"}, {"id", 3}}, "mode not found"},
        {{{"cmd", "get"}, {"component", "service"}, {"id", "nothing"}}, "service not found"},
        {{{"cmd", "get"}, {"component", "hub"}, {"id", "Mode"}}, "hub object not found"},
        {{{"cmd", "get"}, {"component", "hub"}, {"id", 7}}, "hub object not found"},
        {{{"cmd", "get"}, {"component", "hub"}, {"id", "adapter"}}, "Getting 'adapter' is not supported"},
        {{{"cmd", "get"}, {"component", "hub"}, {"id", "app"}}, "Getting 'app' is not supported"},
        {{{"cmd", "get"}, {"component", "config"}, {"id", 1}}, "id must =null when getting this component"},
        {{{"cmd", "set"}, {"component", "device"}, {"id", 999}, {"param", {{"power", "on"}}}}, "device not found"},
        {{{"cmd", "set"}, {"component", "area"}, {"id", area}}, "area does not support set command"},
        {{{"cmd", "set"}, {"component", "area"}, {"id", 999}}, "area not found"},
        {{{"cmd", "set"}, {"component", "thing"}, {"id", 1}, {"param", {{"room", 1}, {"name", "x"}}}},
         "unexpected parameter param['name']"},
        {{{"cmd", "set"}, {"component", "thing"}, {"id", 1}, {"param", {1}}}, "unexpected parameter param['']"},
        {{{"cmd", "set"}, {"component", "thing"}, {"id", 999}}, "thing not found"},
        {{{"cmd", "set"}, {"component", "mode"}, {"id", "Home"}}, "mode not found"},
        {{{"cmd", "set"}, {"component", "service"}, {"id", "fireAlarm"}}, "param must be an object"},
        {{{"cmd", "set"}, {"component", "service"}, {"id", "other"}, {"param", json::object()}}, "service not found"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "adapter"}}, "Setting 'adapter' is not supported"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "app"}}, "Setting 'app' is not supported"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "transNr"}},
         "Setting 'transNr' is not allowed. Did you mean 'edit'?"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "site"}}, "Setting 'site' is not allowed. Did you mean 'edit'?"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "vesk"}}, "Setting 'vesk' is not supported"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "time"}}, "Setting 'time' is not supported"},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "mode"}}, "Use 'mode' component to change mode."},
        {{{"cmd", "set"}, {"component", "hub"}, {"id", "x"}}, "hub object not found"},
        {{{"cmd", "delete"}, {"component", "timer"}, {"id", "5"}}, "not found"},
        {{{"cmd", "delete"}, {"component", "timer"}, {"id", 5}}, "not found"},
        {{{"cmd", "delete"}, {"component", "room"}, {"id", 999}}, "not found"},
        {{{"cmd", "delete"}, {"component", "area"}, {"id", 999}}, "not found"},
        {{{"cmd", "delete"}, {"component", "shortcut"}, {"id", 2.5}}, "not found"},
        {veskRequest("1", vesk()), "device not found"},
        {veskRequest(2, 5), "device is not vesk"},
        {veskRequest(1, vesk("serv", "x")), "param.serv is too short"},
        {veskRequest(1, vesk("type", nullptr)), "param.type is required"},
        {veskRequest(1, vesk("src", "app")), "unexpected member param['src']"},
        {veskRequest(1, vesk("serv", "meter_elec")), "service param.serv not found"},
        {veskRequest(1, vesk("serv", "vendor_own")), "service param.serv has invalid address"},
    };
    // The uids run r0, r1 and so on, which keeps each case's reply on the bus countable.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Refusal& test = cases[i];
        EXPECT_EQ(errorOf(answer(test.data)), test.text) << test.data.dump();
        EXPECT_EQ(errorOf(answerOnBus(test.data, "r" + std::to_string(i))), test.text) << test.data.dump();
    }
    // Replies on one connection arrive in order: one more answer to any request would have
    // come before the answer to this last one.
    EXPECT_EQ(answerOnBus({{"cmd", "get"}, {"component", "house"}}, "last")["success"], true);
    // The same closing request over the WebSocket, so that an extra response there would already
    // be in when the responses are checked.
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["success"], true);
    app.expectSingleResponses();
    const std::map<std::string, int> replies = repliesByUid();
    // One uid for each case and one for "last". An unexpected uid would raise the number, a
    // missing reply lower it.
    EXPECT_EQ(replies.size(), cases.size() + 1);
    for (const auto& [uid, count] : replies) EXPECT_EQ(count, 1) << uid;
    // No refused pass-through published anything.
    for (const MqttMessage& message : bus.messages()) {
        EXPECT_NE(message.topic, "pt:j1/mt:cmd" + switchAddress);
        // A command wrongly passed to vendor_own would appear on this topic, among the test's own
        // requests. The type tells them apart: it would be cmd.binary.set instead of
        // cmd.ls7.request.
        if (message.topic == requestTopic) {
            EXPECT_EQ(json::parse(message.payload)["type"], "cmd.ls7.request");
        }
    }
}

// Covers single objects, whole components, an empty set, and the life of a room from its add to
// its delete.
TEST_F(Requests, GetsAnswerOneObjectOrTheWholeComponent)
{
    const json byInteger = answer({{"cmd", "get"}, {"component", "device"}, {"id", 1}});
    ASSERT_EQ(byInteger["success"], true) << byInteger.dump();
    EXPECT_EQ(byInteger["param"]["id"], 1);
    EXPECT_TRUE(byInteger["param"].contains("services")) << byInteger.dump();
    // 1.0 goes out as a JSON float and must still name device 1, with the same answer as the
    // integer.
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "device"}, {"id", 1.0}})["param"], byInteger["param"]);

    const json house = answer({{"cmd", "get"}, {"component", "house"}});
    EXPECT_EQ(house["param"]["mode"], "home") << house.dump();
    const json states = answer({{"cmd", "get"}, {"component", "state"}});
    EXPECT_TRUE(states["param"]["devices"].is_array()) << states.dump();
    EXPECT_EQ(field(answer({{"cmd", "get"}, {"component", "service"}}), "/param/fireAlarm/enabled"), true);
    const json hub = answer({{"cmd", "get"}, {"component", "hub"}});
    for (const char* member : {"time", "mode", "vesk", "transNr", "site"})
        EXPECT_TRUE(hub["param"].contains(member)) << member << ": " << hub.dump();
    // Comparing the whole object also shows that a get of one hub object carries nothing of the
    // others.
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "hub"}, {"id", "mode"}})["param"], json({{"current", "home"}}));
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "mode"}, {"id", "home"}})["success"], true);

    // A thing takes an empty set and stays as it was.
    const json thing = answer({{"cmd", "get"}, {"component", "thing"}, {"id", 1}});
    // None of these has a member to set, so they succeed. The array [1], which has an element, is
    // refused in the test above.
    for (const json& param : {json(), json::object(), json::array(), json(5)}) {
        const json set = answer({{"cmd", "set"}, {"component", "thing"}, {"id", 1}, {"param", param}});
        EXPECT_EQ(set["success"], true) << param.dump() << ": " << set.dump();
        EXPECT_TRUE(set["param"].is_null());
    }
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "thing"}, {"id", 1}})["param"], thing["param"]);

    // An add answers the new id after the add notification.
    json add = {{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "kitchen"}}}, {"client", {{"name", "K"}}}};
    // Frames before this index belong to earlier requests and must not be taken for the
    // notification.
    const size_t from = app.count();
    // Sent directly rather than through answer(), because the requestId written into add is needed
    // below to find the response among the frames.
    const std::optional<json> added = app.request(add);
    ASSERT_TRUE(added);
    const json id = (*added)["msg"]["data"]["param"]["id"];
    ASSERT_TRUE(id.is_number_integer()) << added->dump();
    const std::vector<std::string> frames = app.frames();
    // The frame count stands for "not seen". If the notification never came, notified stays at the
    // count, which is not less than any index, and the comparison fails.
    size_t notified = frames.size();
    size_t answered = frames.size();
    for (size_t i = from; i < frames.size(); ++i) {
        const json frame = json::parse(frames[i]);
        if (field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == "add" &&
            field(frame, "/msg/data/component") == "room")
            notified = std::min(notified, i);
        // The earliest match is kept, so the comparison is between the first notification and the
        // first final response.
        if (AppClient::isFinalResponseTo(frame, add["requestId"])) answered = std::min(answered, i);
    }
    EXPECT_LT(notified, answered);
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "room"}, {"id", id}})["param"]["id"], id);
    const json removed = answer({{"cmd", "delete"}, {"component", "room"}, {"id", id}});
    EXPECT_EQ(removed["success"], true) << removed.dump();
    EXPECT_TRUE(removed["param"].is_null());
    // The delete must also take the room out of what the running daemon answers from.
    EXPECT_EQ(errorOf(answer({{"cmd", "get"}, {"component", "room"}, {"id", id}})), "room not found");
    app.expectSingleResponses();
}

// The app sends only part of a message; the daemon completes it and publishes it on the topic made
// from the address of the named service.
TEST_F(Requests, PassThroughPublishesTheCompletedPayloadOnTheServiceTopic)
{
    const size_t from = bus.count();
    // The optional props are sent along to show that they reach the service unchanged.
    const json sent = answer(veskRequest(1, vesk("props", {{"unit", "x"}})));
    EXPECT_EQ(sent["success"], true) << sent.dump();
    EXPECT_TRUE(sent["param"].is_null());
    const std::optional<MqttMessage> published =
        bus.waitForTopic("pt:j1/mt:cmd" + switchAddress, kWait, from);
    ASSERT_TRUE(published);
    json payload = json::parse(published->payload);
    const std::string uid = payload["uid"];
    // A UUID in text form has 32 hex digits and 4 hyphens. Index 14 follows 8 digits, a hyphen, 4
    // digits and another hyphen, and holds the version, here 4.
    EXPECT_EQ(uid.size(), 36u);
    EXPECT_EQ(uid[14], '4') << uid;
    EXPECT_TRUE(payload["ctime"].is_string());
    // These two differ in each run, so they are checked above and taken out before the exact
    // comparison.
    for (const char* generated : {"uid", "ctime"}) payload.erase(generated);
    // Comparing the whole object catches any further member. The null tags and the version "1"
    // were not in the request: the daemon filled them in.
    EXPECT_EQ(payload, json({{"serv", "out_bin_switch"}, {"type", "cmd.binary.set"}, {"val_t", "bool"}, {"val", true},
                             {"props", {{"unit", "x"}}}, {"tags", nullptr}, {"ver", "1"}}));
}

// Takes the exported text through base64 into a file and opens it as a database, so the content
// itself is checked and not only the answer's form.
TEST_F(Requests, ExportIsTheLiveDatabaseWithItsDeferredWrites)
{
    // The area's hNumber is a stored property: written a minute later, with other deferred writes.
    const int64_t area = addArea();
    // Asked for right after the add, while the write of hNumber is still due. The value can be in
    // the export only if pending writes are carried out first.
    const json exported = answer({{"cmd", "get"}, {"component", "config"}});
    ASSERT_EQ(exported["success"], true) << exported.dump().substr(0, 300);
    EXPECT_TRUE(exported["param"]["tessarin"].contains("compression"));
    EXPECT_TRUE(exported["param"]["tessarin"]["compression"].is_null());
    // No scratch file may be left behind once the answer is there.
    EXPECT_FALSE(std::filesystem::exists(daemon.hostPath(HL::Paths::configScratch())));

    const std::optional<std::vector<uint8_t>> bytes =
        HL::base64::decodeWhole(exported["param"]["tessarin"]["db"].get<std::string>());
    ASSERT_TRUE(bytes);
    const std::filesystem::path copy = daemon.root() / "export.sqlite";
    {
        // The block closes the stream, which writes out its buffer, before SQLite opens the copy.
        std::ofstream file(copy, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    SqliteFile database(copy);
    ASSERT_TRUE(database.isOpen());
    // SQLite returns the single row "ok" when it finds nothing wrong, so a copy with missing or
    // torn pages fails here.
    EXPECT_EQ(database.scalar("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(database.scalar("SELECT propertyValue FROM AreaProperty WHERE areaId = " + std::to_string(area) +
                              " AND propertyName = 'hNumber';"),
              "H0101");
    // The inner query sets the order in which the ids are joined. Both devices stored by SetUp
    // must be in the export.
    EXPECT_EQ(database.scalar("SELECT group_concat(deviceId) FROM (SELECT deviceId FROM device ORDER BY 1);"), "1,2");
}

// Checks the order of the announcements, the running daemon's answers after the reset, and finally
// the file it leaves behind.
TEST_F(Requests, FactoryResetAnnouncesItselfAndLeavesOnlyTheDefaultRows)
{
    addArea();
    json room = {{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "kitchen"}}}, {"client", {{"name", "K"}}}};
    ASSERT_EQ(answer(room)["success"], true);
    // With the area, the room and the shortcut, the reset has more to clear than the thing and
    // devices from SetUp.
    ASSERT_EQ(answer({{"cmd", "add"}, {"component", "shortcut"}, {"param", {{"name", "Evening"}}}})["success"], true);
    // The copy of a home from before the large migration step: the reset's empty database
    // never takes its place.
    const std::filesystem::path backup = daemon.hostPath(HL::Paths::migrationBackup());
    const std::string earlierHome = "the home as it was before the large step";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reset is requested.
    std::ofstream(backup, std::ios::binary | std::ios::trunc) << earlierHome;

    const size_t from = bus.count();
    const size_t appFrom = app.count();
    // Sent over the bus so that the reply lands in the same ordered list as the event and the
    // notification, where positions can be compared.
    const json reset = answerOnBus({{"cmd", "delete"}, {"component", "config"}}, "reset");
    EXPECT_EQ(reset["success"], true) << reset.dump();
    EXPECT_TRUE(reset["param"].is_null());

    // The gateway event and the configuration notification go out before the answer.
    const std::vector<MqttMessage> messages = bus.messages();
    std::optional<size_t> gatewayEvent, notified, answered;
    for (size_t i = from; i < messages.size(); ++i) {
        const json payload = json::parse(messages[i].payload, nullptr, false);
        // The first event and the first notification are kept, whatever follows them.
        if (payload.value("type", "") == "evt.gateway.factory_reset" && !gatewayEvent) gatewayEvent = i;
        if (payload.value("type", "") == "evt.ls7.notify" && field(payload, "/val/component") == "config" &&
            field(payload, "/val/cmd") == "delete" && !notified)
            notified = i;
        if (messages[i].topic == replyTopic && payload.value("corid", "") == "reset") answered = i;
    }
    // All three are needed before they are dereferenced below. On failure the traffic since the
    // request is printed.
    ASSERT_TRUE(gatewayEvent && notified && answered) << [&] {
        std::string all;
        for (size_t i = from; i < messages.size(); ++i) all += messages[i].topic + " " + messages[i].payload + "\n";
        return all;
    }();
    EXPECT_LT(*gatewayEvent, *answered);
    EXPECT_LT(*notified, *answered);
    EXPECT_EQ(messages[*gatewayEvent].topic, "pt:j1/mt:evt/rt:ad/rn:gateway/ad:1");
    // The app is told as well. The id and param are null because the delete concerns the whole
    // configuration.
    EXPECT_TRUE(app.waitFor(
        [](const json& f) {
            return field(f, "/msg/data/cmd") == "delete" && field(f, "/msg/data/component") == "config" &&
                   field(f, "/msg/data/id").is_null() && field(f, "/msg/data/param").is_null();
        },
        kWait, appFrom));

    // Asked before the daemon is stopped: the reset must take effect in the running process, not
    // just in the file.
    EXPECT_EQ(errorOf(answer({{"cmd", "get"}, {"component", "device"}, {"id", 1}})), "device not found");
    EXPECT_EQ(errorOf(answer({{"cmd", "get"}, {"component", "thing"}, {"id", 1}})), "thing not found");
    // Stopping first lets the daemon finish with the database before the test reads it; an exit
    // code other than 0 ends the test.
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // Table by table, this must equal what SetUp read before it added its rows, so both leftover
    // rows and missing default rows fail.
    EXPECT_EQ(modelRows(database), defaults);
    std::ifstream kept(backup, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), earlierHome);
}

} // namespace
} // namespace e2e
