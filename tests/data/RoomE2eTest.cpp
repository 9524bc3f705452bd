// Rooms and areas seen from outside: their requests over the WebSocket and the bus, their
// notifications and room events, the stored heating target across a restart, and refusals.
#include "harness/Harness.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using nlohmann::json;

// Topic the bus test publishes its request on. The answer comes back on the topic named in the
// payload's resp_to, not on this one.
constexpr std::string_view requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";

// Builds the data object shared by both request roads: send() hands it to the WebSocket client,
// and the bus test puts it under "val". A nullptr id or param goes out as JSON null, whereas a
// null client is left out altogether. No requestId is set here; send() reads it from the data
// after the request was made.
json request(std::string_view cmd, json component, json id, json param, json client = nullptr)
{
    json data = {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
    if (!client.is_null()) data["client"] = client;
    return data;
}

std::string roomTopic(int64_t id, std::string_view service)
{
    return "pt:j1/mt:evt/rt:loc/rn:room/ad:" + std::to_string(id) + "/sv:" + std::string(service) + "/ad:1";
}

class RoomE2eTest : public DaemonFixture {
protected:
    // Serves both the first start and a restart after daemon.stop(), which is why the old
    // connection is closed before the daemon comes up and a new one is made. A failing ASSERT
    // leaves only this helper, not the test that called it.
    void startDaemon()
    {
        app.close();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    // Takes its own copy of the data, since the requestId is read from that copy once app.request
    // has returned. The id is kept in lastRequestId so that notificationBeforeAnswer can recognise
    // the answer among the frames. Without a response the test is marked failed and a null value
    // is returned.
    json send(json data)
    {
        std::optional<json> response = app.request(data);
        EXPECT_TRUE(response.has_value()) << data.dump();
        lastRequestId = data["requestId"];
        return response ? (*response)["msg"]["data"] : json();
    }

    // Gives the text of the first error, or an empty string when the answer is a success, has no
    // success member, or lists no errors. Success is tested first because operator[] on a const
    // object needs the key to exist, so a refusal must carry "errors".
    static std::string errorOf(const json& answer)
    {
        if (answer.value("success", true) || !answer["errors"].is_array() || answer["errors"].empty()) return {};
        return answer["errors"][0]["msg"].get<std::string>();
    }

    // The notification of the component sent for the last request, which must come before its answer.
    json notificationBeforeAnswer(std::string_view component, size_t from)
    {
        // The scan runs from the index the caller noted before sending up to the final response
        // for lastRequestId. Stopping there means a notification that arrives after the answer
        // counts as missing.
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            // With exceptions switched off, a frame that is not JSON becomes a discarded value
            // instead of throwing out of the test.
            const json frame = json::parse(frames[i], nullptr, false);
            if (AppClient::isFinalResponseTo(frame, lastRequestId)) break;
            if (field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/component") == component)
                return frame["msg"]["data"];
        }
        ADD_FAILURE() << "no " << component << " notification before the answer";
        return nullptr;
    }

    // Sends, expects success and one notification of the component before the answer.
    json changeExpectingNotification(json data)
    {
        // Must be read before sending, or the notification could already lie before the starting
        // index. It also keeps notifications of earlier requests from matching.
        const size_t from = app.count();
        const json answer = send(data);
        EXPECT_TRUE(answer.value("success", false)) << answer.dump();
        return notificationBeforeAnswer(data["component"].get<std::string>(), from);
    }

    // Returns the whole room object. Its settings sit in a further "param" inside it, hence
    // lookups such as room["param"]["heating"], while alias and area are found directly on the
    // result.
    json getRoom(int64_t id) { return send(request("get", "room", id, nullptr))["param"]; }

    AppClient app;
    json lastRequestId;
};

// Takes one room through its whole life: add, edit, set, a daemon restart and delete. The id
// handed out by the add is used from then on, and the values set before the restart are expected
// again after it.
TEST_F(RoomE2eTest, RoomsAreAddedEditedSetAndDeletedWithTheirNotificationsAndEvents)
{
    startDaemon();
    const json added = changeExpectingNotification(
        request("add", "room", nullptr, {{"type", "office"}, {"outside", false}}, {{"name", "Study"}}));
    ASSERT_EQ(added["cmd"], "add");
    const int64_t id = added["param"]["id"].get<int64_t>();
    EXPECT_EQ(added["param"]["alias"], "Study");
    // Shows what a room without devices starts with: desired and target both 23.0 and the power
    // off.
    EXPECT_EQ(added["param"]["param"]["heating"],
              json({{"actuator", false}, {"thermostat", false}, {"desired", 23.0}, {"target", 23.0}, {"power", "off"}}));

    const json edited = changeExpectingNotification(request(
        "edit", "room", id, {{"type", "bed"}, {"outside", true}, {"triggers", {{"magnetHeat", 20}}}}));
    EXPECT_EQ(edited["cmd"], "edit");
    EXPECT_EQ(edited["param"]["type"], "bed");
    EXPECT_EQ(edited["changes"]["triggers"]["magnetHeat"], 20.0);
    EXPECT_EQ(edited["mode"], "home");

    // Noted before the request so that waitForTopic considers only events from this set onwards.
    const size_t busFrom = bus.count();
    const json set = changeExpectingNotification(request("set", "room", id, {{"heating", {{"desired", 21.5}}}}));
    EXPECT_EQ(set["cmd"], "set");
    EXPECT_EQ(set["changes"]["heating"]["desired"], 21.5);
    EXPECT_EQ(set["changes"]["heating"]["target"], 21.5);
    const auto event = bus.waitForTopic(roomTopic(id, "thermostat"), kWait, busFrom);
    ASSERT_TRUE(event.has_value());
    const json payload = json::parse(event->payload);
    EXPECT_EQ(payload["type"], "evt.setpoint.report");
    // The bus carries the temperature as text, so 21.5 has to arrive as "21.5", although the
    // WebSocket notification above holds a number.
    EXPECT_EQ(payload["val"], json({{"type", "heat"}, {"unit", "C"}, {"temp", "21.5"}}));
    EXPECT_EQ(payload["corid"], "");

    // The daemon is stopped before its database is opened, so the queries see what a clean
    // shutdown left on disk and not what was still held in memory.
    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("SELECT propertyValue FROM roomproperty WHERE roomId = " + std::to_string(id) +
                        " AND propertyName = 'heatingDesired';"),
              "21.5");
    // In SQLite || joins text, so type bed and outside 1 are read together as "bed1".
    EXPECT_EQ(db.scalar("SELECT roomType || outside FROM room WHERE roomId = " + std::to_string(id) + ";"), "bed1");
    startDaemon();
    const json room = getRoom(id);
    EXPECT_EQ(room["param"]["heating"]["desired"], 21.5);
    EXPECT_EQ(room["param"]["heating"]["target"], 21.5);
    EXPECT_EQ(room["param"]["triggers"]["magnetHeat"], 20.0);
    EXPECT_EQ(room["alias"], "Study");

    const json deleted = changeExpectingNotification(request("delete", "room", id, nullptr));
    EXPECT_EQ(deleted["cmd"], "delete");
    EXPECT_EQ(errorOf(send(request("get", "room", id, nullptr))), "room not found");
}

TEST_F(RoomE2eTest, BadInputIsRefusedWithItsTextAndChangesNothing)
{
    startDaemon();
    const json before = getRoom(1);
    // Each request is paired with the exact text it must be refused with. Close misses are
    // included on purpose: 60 is a number but out of range, "21" is text rather than a number, and
    // "Living" differs from a valid type only in its capital letter.
    const std::pair<json, const char*> cases[] = {
        {request("set", "room", 1, {{"heating", {{"desired", 60}}}}), "heating.desired is out of range."},
        {request("set", "room", 1, {{"heating", {{"desired", "21"}}}}), "heating.desired must be a number."},
        {request("set", "room", 1, {{"cooling", 1}}), "unexpected property 'cooling'."},
        {request("edit", "room", 1, {{"type", "Living"}}), "param.type must be a valid room type"},
        {request("edit", "room", 1, {{"area", 77}}), "area not found"},
        {request("edit", "room", 1, {{"colour", "red"}}), "unexpected parameter param['colour']"},
        {request("edit", "room", 1, {{"triggers", {{"motionLight", {{"all", {{"timeout", -5}}}}}}}}),
         "room.triggers.motionLight.<trigger>.timeout must be null or a non-negative integer"},
        {request("edit", "room", 1, {{"triggers", {{"doorbell", 1}}}}), "no such trigger"},
        {request("add", "room", nullptr, {{"triggers", json::object()}}),
         "param.triggers is only supported for edit requests"},
        {request("set", "room", 9999, {{"heating", {{"desired", 21}}}}), "room not found"},
        {request("edit", "area", 9999, json::object()), "area not found"},
        {request("add", "area", nullptr, {{"name", "Hall"}}), "param.type is required"},
        {request("add", "area", nullptr, {{"name", "Hall"}, {"type", "Common"}}),
         "param.type must be 'common', 'residential' or 'sdu'"},
    };
    const size_t from = app.count();
    for (const auto& [data, text] : cases) EXPECT_EQ(errorOf(send(data)), text) << data.dump();
    // A refused request must not be announced either, so a single notify among the frames fails
    // the test.
    for (const std::string& frame : app.frames())
        EXPECT_NE(field(json::parse(frame, nullptr, false), "/msg/type"), "notify") << frame;
    (void)from;
    EXPECT_EQ(getRoom(1), before);
    app.expectSingleResponses();
}

// An edit the disk refuses changes none of what it names: neither the room's own columns nor
// its automations, in the app's view, in the writes the hub keeps for later, or in the file.
TEST_F(RoomE2eTest, AnEditAnsweredFailureOnAFullDiskChangesNothing)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    // Each trigger is sent together with outside = true, so a half-applied edit would show in one
    // place or the other. The values differ from the defaults of a new room (enabled true, timeout
    // 300000, magnetHeat 19.0), otherwise a leaked write could go unnoticed.
    const json triggers[] = {
        {{"motionLight", {{"all", {{"enabled", false}, {"timeout", 30000}}}}}},
        {{"magnetHeat", 25}},
    };
    startDaemon();
    for (const json& trigger : triggers) {
        SCOPED_TRACE(trigger.dump());
        const json before = getRoom(1);
        {
            // Lives only in this block. The room is read once while the disk still refuses writes,
            // which checks the running daemon's view, and the fault has to end before the stop
            // below.
            StorageFault diskFull(daemon, StorageFaultMode::writesNoSpace);
            ASSERT_TRUE(diskFull.attached());
            const json answer = send(request("edit", "room", 1, {{"outside", true}, {"triggers", trigger}}));
            EXPECT_EQ(answer["success"], false) << answer.dump();
            EXPECT_EQ(getRoom(1), before);
        }
        // A clean stop with space available would write out anything still kept from the refused
        // edit. The room read after the restart therefore proves that nothing was left waiting.
        EXPECT_EQ(daemon.stop(), 0);
        startDaemon();
        EXPECT_EQ(getRoom(1), before) << "after a clean stop with space back";
    }
}

TEST_F(RoomE2eTest, AreasAndTheBusRoadsOfRooms)
{
    startDaemon();
    const json area = changeExpectingNotification(
        request("add", "area", nullptr, {{"name", "7"}, {"type", "residential"}, {"props", {{"hNumber", "7"}}}}));
    const int64_t areaId = area["param"]["id"].get<int64_t>();
    EXPECT_EQ(area["param"], json({{"id", areaId}, {"name", "7"}, {"type", "residential"}, {"props", {{"hNumber", "7"}}}}));
    // The type of an area is fixed once it has been added, while its name can still be edited, as
    // the next request shows.
    EXPECT_EQ(errorOf(send(request("edit", "area", areaId, {{"type", "sdu"}}))), "changing area type is not allowed");
    const json renamed = changeExpectingNotification(request("edit", "area", areaId, {{"name", "Top flat"}}));
    EXPECT_EQ(renamed["param"]["name"], "Top flat");
    EXPECT_EQ(send(request("get", "area", areaId, nullptr))["param"]["name"], "Top flat");
    changeExpectingNotification(request("edit", "room", 1, {{"area", areaId}}));
    EXPECT_EQ(getRoom(1)["area"], areaId);

    // A room setpoint from the bus is stored and announced like the app's. The room filter is
    // subscribed after the request topic, so it is the one to wait for.
    ASSERT_TRUE(broker.waitForLog("pt:j1/mt:cmd/rt:loc/rn:room/#"));
    // The command goes out on an mt:cmd topic and the report comes back on mt:evt, so waiting for
    // roomTopic cannot match the test's own message.
    const size_t busFrom = bus.count();
    const json command = {{"type", "cmd.setpoint.set"}, {"serv", "thermostat"}, {"val_t", "str_map"},
                          {"val", {{"type", "heat"}, {"unit", "C"}, {"temp", "19.5"}}}, {"ver", "1"},
                          {"src", "room-test"}, {"uid", "u-1"}};
    ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:loc/rn:room/ad:1/sv:thermostat/ad:1", command.dump()));
    ASSERT_TRUE(bus.waitForTopic(roomTopic(1, "thermostat"), kWait, busFrom).has_value());
    EXPECT_EQ(getRoom(1)["param"]["heating"]["desired"], 19.5);

    // The same edit over the bus request road answers on the reply topic.
    const std::string respTo = "pt:j1/mt:rsp/rt:app/rn:room-test/ad:1";
    // Carries an ordinary edit request as "val". An area of null takes the room out of its area,
    // which happens here before the area itself is deleted.
    const json payload = {{"type", "cmd.ls7.request"}, {"serv", "tessarin"}, {"val_t", "object"}, {"ver", "1"},
                          {"src", "room-test"}, {"resp_to", respTo},
                          {"val", request("edit", "room", 1, {{"area", nullptr}})}};
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(std::string(requestTopic), payload.dump()));
    const auto answer = bus.waitForTopic(respTo, kWait, from);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(json::parse(answer->payload)["val"]["success"].get<bool>()) << answer->payload;
    EXPECT_EQ(getRoom(1)["area"], nullptr);

    changeExpectingNotification(request("delete", "area", areaId, nullptr));
    EXPECT_EQ(errorOf(send(request("get", "area", areaId, nullptr))), "area not found");
}

} // namespace
} // namespace e2e
