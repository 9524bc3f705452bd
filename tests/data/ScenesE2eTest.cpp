// Scenes seen from outside: house modes switched and edited, shortcuts added, run, edited and
// deleted, over the WebSocket and the bus, with the rows the daemon stored.
#include "harness/Harness.h"
#include "tests/data/AppRequests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using nlohmann::json;

// The two topics differ in evt and cmd alone: announcements come out on the first, requests go in
// on the second.
constexpr std::string_view notifyTopic = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
constexpr std::string_view requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";

using AppRequests::errorOf;
using AppRequests::request;

// {"cmd", "component", "id"} of a notification, which is what tells notifications apart.
json headOf(const json& notification)
{
    // The const operator[] of nlohmann::json needs the key to be there, so a notification must
    // carry "id" even where it is null. The result is a JSON array, comparable with lists such as
    // {"set", "hub", "mode"}.
    return {notification["cmd"], notification["component"], notification["id"]};
}

// Each test calls startDaemon itself, so it can hand in seed rows first. Requests then go over the
// WebSocket client, or over the bus in one case, and a test that checks stored rows stops the
// daemon and reads its database file at the end.
class ScenesTest : public DaemonFixture {
protected:
    // Starts the daemon; with seed SQL, a first run makes the schema and the rows go in
    // while it is down.
    void startDaemon(const std::string& seed = "")
    {
        // The first start is there to create the tables that the seed SQL needs. The daemon is
        // stopped before the file is opened, and the database object goes out of scope before the
        // second start, so the two do not use the file at once.
        if (!seed.empty()) {
            ASSERT_TRUE(daemon.start());
            ASSERT_EQ(daemon.stop(), 0);
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec(seed));
        }
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    // The response's data.
    json send(json data) { return AppRequests::send(app, std::move(data)); }

    // Sends the request and gives its response with the data of the notifications that came
    // before it, in order. Notifications and responses share the one sender, so every
    // notification the request caused is there once its response is.
    std::pair<json, std::vector<json>> sendNoting(json data)
    {
        // The mark is taken before sending, so frames of earlier requests stay out of the result.
        const size_t from = app.count();
        // The request is copied into send, because its requestId is needed below to recognise the
        // response among the frames.
        json response = send(data);
        std::vector<json> notifications;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            // Collecting ends at the response. A notification that comes later is not returned, so
            // a test that expects one has to wait for it itself, as the test of a failing run
            // does.
            if (AppClient::isFinalResponseTo(frame, data.value("requestId", json()))) break;
            if (field(frame, "/msg/type") == "notify") notifications.push_back(frame["msg"]["data"]);
        }
        return {response, notifications};
    }

    std::vector<json> heads(const std::vector<json>& notifications)
    {
        std::vector<json> result;
        for (const json& notification : notifications) result.push_back(headOf(notification));
        return result;
    }

    // The heads of the notifications other than the rooms' own, which a macro's room entries
    // cause as they are applied.
    std::vector<json> headsBesidesRooms(const std::vector<json>& notifications)
    {
        std::vector<json> result;
        for (const json& notification : notifications)
            if (notification["component"] != "room") result.push_back(headOf(notification));
        return result;
    }

    std::vector<SqliteFile::Row> rowsAfterStop(const std::string& sql)
    {
        // The daemon has to exit with 0 before its file is read. It stays down afterwards, so call
        // this at the end of a test.
        EXPECT_EQ(daemon.stop(), 0);
        SqliteFile database(daemon.databasePath());
        return database.query(sql);
    }

    AppClient app;
};

TEST_F(ScenesTest, ModeSetAnnouncesTheHouseOnlyWhenTheModeChanges)
{
    startDaemon();
    // The extra param does not get the request refused, and the mode changes as it would without
    // it.
    auto [away, notified] = sendNoting(request("set", "mode", "away", {{"power", "on"}}));
    EXPECT_EQ(away["success"], true) << away.dump();
    ASSERT_EQ(headsBesidesRooms(notified), (std::vector<json>{{"set", "hub", "mode"}, {"set", "house", nullptr}}));
    // The index is into the unfiltered list, so this also requires the mode's notification to come
    // before those of the rooms. The same holds for the house at index 1.
    EXPECT_EQ(notified[0]["param"], (json{{"prev", "home"}, {"current", "away"}}));
    EXPECT_EQ(notified[1]["param"]["mode"], "away");

    auto [again, notifiedAgain] = sendNoting(request("set", "mode", "away"));
    EXPECT_EQ(again["success"], true);
    // Setting the current mode again is still answered and announced for the hub, with prev equal
    // to current, but the house is not announced a second time.
    ASSERT_EQ(headsBesidesRooms(notifiedAgain), (std::vector<json>{{"set", "hub", "mode"}}));
    EXPECT_EQ(notifiedAgain[0]["param"], (json{{"prev", "away"}, {"current", "away"}}));

    // Mode names are matched with their case, and a number or null names no mode.
    for (const json& id : {json("Away"), json(1), json(nullptr)})
        EXPECT_EQ(errorOf(send(request("set", "mode", id))), "mode not found") << id;

    // Over the bus: answered on the reply topic, announced on the event topic in the same order.
    const std::string respTo = "pt:j1/mt:rsp/rt:app/rn:scenes-test/ad:1";
    // The request sits in "val" in the same form as over the WebSocket, and "resp_to" names the
    // topic for the answer.
    const json payload = {{"type", "cmd.ls7.request"}, {"serv", "tessarin"},       {"val_t", "object"},
                          {"ver", "1"},               {"src", "scenes-test"},     {"resp_to", respTo},
                          {"val", request("set", "mode", "sleep")}};
    // The broker's log must show the request topic before the publish, since a message sent before
    // the daemon has subscribed would not reach it.
    ASSERT_TRUE(broker.waitForLog(std::string(requestTopic)));
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(std::string(requestTopic), payload.dump()));
    ASSERT_TRUE(bus.waitForTopic(respTo, kWait, from).has_value());
    std::vector<json> busHeads;
    // The bus client's messages include those of the earlier switch to "away", so the last two
    // heads are compared and not the whole list.
    for (const MqttMessage& message : bus.messages())
        if (message.topic == notifyTopic) {
            const json head = headOf(json::parse(message.payload)["val"]);
            if (head[1] != "room") busHeads.push_back(head);
        }
    const std::vector<json> expectedTail{{"set", "hub", "mode"}, {"set", "house", nullptr}};
    ASSERT_GE(busHeads.size(), 2u);
    EXPECT_EQ(std::vector<json>(busHeads.end() - 2, busHeads.end()), expectedTail);
    app.expectSingleResponses();

    // The stored value is that of the last switch, which came over the bus, so both ways in end in
    // the same setting.
    const auto rows = rowsAfterStop("SELECT settingValue FROM setting WHERE settingName = 'houseMode';");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "sleep");
}

TEST_F(ScenesTest, ModeEditMergesTheActionAndRefusesBadOnesWithoutChange)
{
    startDaemon();
    // This state is the yardstick for the whole test: the refusals must leave it as it is, and the
    // merge must change one entry of it.
    const json before = send(request("get", "mode", "sleep"))["param"];
    ASSERT_TRUE(before.is_object()) << before.dump();

    // An empty edit of a mode is still announced, with its unchanged content. Shortcuts differ:
    // there, an edit that changes nothing sends no notification.
    auto [plain, plainNotified] = sendNoting(request("edit", "mode", "sleep", json::object()));
    EXPECT_EQ(plain["success"], true);
    ASSERT_EQ(heads(plainNotified), (std::vector<json>{{"edit", "mode", "sleep"}}));
    EXPECT_EQ(plainNotified[0]["param"], before);

    // The loop wraps the innermost object 95 times, which makes 96 nested objects. The four around
    // them in the param bring it to 100 levels, and the request adds its own.
    json deep = {{"desired", 21}};
    for (int level = 1; level < 96; ++level) deep = {{"a", deep}};
    // Ids must be written in their plain form and fit 64 bits: "007" and "-0" are refused, and so
    // is 9223372036854775808, one above the largest value. The smallest, -9223372036854775808, is
    // a valid id and fails later, as a device that does not exist. Where room and device entries
    // are both wrong, the device's is the one reported.
    const struct {
        json id;
        json param;
        const char* error;
    } refusals[] = {
        {"Sleep", json::object(), "mode not found"},
        {"sleep", "x", "param must be an object"},
        {"sleep", {{"action", json::array()}}, "action must be an object"},
        {"sleep", {{"action", {{"area", json::object()}}}}, "unexpected component 'area' in action object."},
        {"sleep", {{"action", {{"Device", json::object()}}}}, "unexpected component 'Device' in action object."},
        {"sleep", {{"action", {{"room", json::array()}}}}, "action.room must be an object."},
        {"sleep", {{"action", {{"room", {{"x", 1}}}, {"device", {{"y", 1}}}}}}, "unexpected 'y' in action.device"},
        {"sleep", {{"action", {{"room", {{"007", nullptr}}}}}}, "unexpected '007' in action.room"},
        {"sleep", {{"action", {{"room", {{"-0", nullptr}}}}}}, "unexpected '-0' in action.room"},
        {"sleep", {{"action", {{"room", {{"9223372036854775808", nullptr}}}}}},
         "unexpected '9223372036854775808' in action.room"},
        {"sleep", {{"action", {{"room", {{"3", 5}}}}}}, "action.room[3] must be null or an object."},
        {"sleep", {{"action", {{"room", {{"999", nullptr}}}}}}, "room 999 not found"},
        {"sleep", {{"action", {{"device", {{"-9223372036854775808", {{"power", "on"}}}}}}}},
         "device -9223372036854775808 not found"},
        {"sleep", {{"action", {{"room", {{"2", {{"heating", {{"desired", 21}}}}}, {"999", nullptr}}}}}},
         "room 999 not found"},
        {"sleep", {{"action", {{"room", {{"2", {{"heating", {{"desired", 60}}}}}}}}}},
         "heating.desired is out of range."},
        {"sleep", {{"action", {{"room", {{"2", {{"lighting", "on"}}}}}}}}, "unexpected property 'lighting'."},
        // Only null removes: an empty object is refused as any other value that is no number.
        {"sleep", {{"action", {{"room", {{"2", {{"heating", {{"desired", json::object()}}}}}}}}}},
         "heating.desired must be a number."},
        {"sleep", {{"action", {{"room", {{"2", {{"heating", deep}}}}}}}}, "that's too deep for me"},
    };
    // The cases run against one daemon without a reset, so a case that left something behind would
    // show in the comparison after the loop. One of them pairs a good entry for room 2 with the
    // unknown room 999, and the good one must not be kept.
    for (const auto& refusal : refusals) {
        auto [response, notified] = sendNoting(request("edit", "mode", refusal.id, refusal.param));
        EXPECT_EQ(errorOf(response), refusal.error) << refusal.param.dump();
        EXPECT_TRUE(notified.empty()) << refusal.param.dump();
    }
    EXPECT_EQ(send(request("get", "mode", "sleep"))["param"], before);

    auto [merged, mergedNotified] = sendNoting(
        request("edit", "mode", "sleep", {{"action", {{"room", {{"2", {{"heating", {{"desired", 17.5}}}}}}}}}}));
    EXPECT_EQ(merged["success"], true) << merged.dump();
    ASSERT_EQ(heads(mergedNotified), (std::vector<json>{{"edit", "mode", "sleep"}}));
    // The expected state is the old one with the entry for room 2 replaced, so the entries of
    // other rooms must survive the merge.
    json expected = before;
    expected["action"]["room"]["2"] = {{"heating", {{"desired", 17.5}}}};
    EXPECT_EQ(mergedNotified[0]["param"], expected);
    EXPECT_EQ(send(request("get", "mode", "sleep"))["param"], expected);
    app.expectSingleResponses();

    // NATURAL JOIN pairs the rows by whatever columns the two tables share by name. A further
    // column of the same name in both would silently change what this query returns.
    const auto rows = rowsAfterStop("SELECT setJSON FROM macroroomdata NATURAL JOIN housemode "
                                    "WHERE modeName = 'sleep' AND roomId = 2;");
    ASSERT_EQ(rows.size(), 1u);
    // This compares the exact stored text, so a change in spacing or number format fails here even
    // if the value is the same.
    EXPECT_EQ(rows[0][0], R"({"heating":{"desired":17.5}})");
}

TEST_F(ScenesTest, NewRoomGetsAHeatingTargetInEveryMode)
{
    startDaemon();
    auto [added, notified] = sendNoting(request("add", "room", nullptr, json::object()));
    ASSERT_EQ(added["success"], true) << added.dump();
    const int64_t room = added["param"]["id"];
    // One notification for the added room and one edit for each of the four modes.
    ASSERT_EQ(notified.size(), 5u);
    EXPECT_EQ(headOf(notified[0]), (json{"add", "room", nullptr}));
    std::map<std::string, json> targets;
    for (size_t i = 1; i < notified.size(); ++i) {
        EXPECT_EQ(notified[i]["cmd"], "edit");
        EXPECT_EQ(notified[i]["component"], "mode");
        // The targets are keyed by mode, so the order of the four edits does not matter. A mode
        // without an entry for the room leaves null here, and the comparison below then fails.
        targets[notified[i]["id"]] = notified[i]["param"]["action"]["room"][std::to_string(room)];
    }
    const auto desired = [](double value) { return json{{"heating", {{"desired", value}}}}; };
    // Comparing whole maps also catches a missing or an additional mode.
    EXPECT_EQ(targets, (std::map<std::string, json>{
                           {"home", desired(23)}, {"away", desired(19)}, {"sleep", desired(19)}, {"vacation", desired(8)}}));

    const auto rows = rowsAfterStop("SELECT modeName, setJSON FROM macroroomdata NATURAL JOIN housemode WHERE roomId = " +
                                    std::to_string(room) + " ORDER BY modeName;");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "away");
    // The text is parsed before comparing, so it makes no difference whether the number was stored
    // as 19 or 19.0.
    EXPECT_EQ(json::parse(*rows[0][1]), desired(19));
}

TEST_F(ScenesTest, ShortcutLifecycleWithClientDataAndMacroCascade)
{
    startDaemon();
    const json action = {{"room", {{"2", {{"heating", {{"desired", 21}}}}}}}};
    json add = request("add", "shortcut", nullptr, {{"action", action}});
    // Client data travels beside "param", not inside it, and may hold nested values.
    add["client"] = {{"label", "A"}, {"icon", {{"x", 1}}}};
    auto [added, addNotified] = sendNoting(add);
    ASSERT_EQ(added["success"], true) << added.dump();
    const int64_t id = added["param"]["id"];
    // This object is the test's own picture of the shortcut. It is updated alongside each change
    // below and compared with what the daemon announces or returns, so a step added here must
    // update it too.
    json shortcut = {{"id", id}, {"action", action}, {"client", add["client"]}};
    // The id in the head of an addition is null, and the new id is found in the param.
    ASSERT_EQ(heads(addNotified), (std::vector<json>{{"add", "shortcut", nullptr}}));
    EXPECT_EQ(addNotified[0]["param"], shortcut);
    EXPECT_EQ(send(request("get", "shortcut", id))["param"], shortcut);

    json forget = request("edit", "shortcut", id, json::object());
    // Null removes a client member: the label goes, while the icon, which is not named, stays.
    forget["client"] = {{"label", nullptr}};
    auto [forgot, forgetNotified] = sendNoting(forget);
    EXPECT_EQ(forgot["success"], true);
    shortcut["client"].erase("label");
    ASSERT_EQ(heads(forgetNotified), (std::vector<json>{{"edit", "shortcut", id}}));
    EXPECT_EQ(forgetNotified[0]["param"], shortcut);

    auto [merged, mergeNotified] = sendNoting(
        request("edit", "shortcut", id, {{"action", {{"room", {{"1", {{"heating", {{"desired", 18}}}}}}}}}}));
    EXPECT_EQ(merged["success"], true) << merged.dump();
    // The entry for room 1 joins the one for room 2, so an edit adds to the stored action and does
    // not replace it.
    shortcut["action"]["room"]["1"] = {{"heating", {{"desired", 18}}}};
    ASSERT_EQ(heads(mergeNotified), (std::vector<json>{{"edit", "shortcut", id}}));
    EXPECT_EQ(mergeNotified[0]["param"], shortcut);

    // Edits that change nothing are answered without a notification.
    for (const json& param : {json::object(), json{{"action", nullptr}}, json{{"action", json::array()}},
                              json{{"name", "x"}}}) {
        // An edit of a shortcut accepts an empty array as action and an unknown member such as
        // "name". Adding a shortcut with that same action is refused further down, as is editing a
        // mode with it.
        auto [response, notified] = sendNoting(request("edit", "shortcut", id, param));
        EXPECT_EQ(response["success"], true) << param.dump();
        EXPECT_TRUE(notified.empty()) << param.dump();
    }
    json textClient = request("edit", "shortcut", id, json::object());
    textClient["client"] = "text";
    EXPECT_EQ(errorOf(send(textClient)), "client argument must be null or an object");
    EXPECT_EQ(errorOf(send(request("edit", "shortcut", id, json::array()))), "param must be an object");
    // The shortcut just added has the highest id so far, so the next number belongs to none.
    EXPECT_EQ(errorOf(send(request("edit", "shortcut", id + 1, json::object()))), "shortcut not found");

    // A run sets the rooms; nothing fails, so no error notification.
    auto [ran, runNotified] = sendNoting(request("set", "shortcut", id, 5));
    EXPECT_EQ(ran["success"], true);
    // Notifications from the rooms being set are welcome here, so the check is for the absence of
    // errors and not for an empty list.
    for (const json& notification : runNotified) EXPECT_NE(notification["component"], "error") << notification.dump();

    // Deleting a room takes it out of the macro.
    EXPECT_EQ(send(request("delete", "room", 1))["success"], true);
    // The entry for room 2 must survive when room 1 is deleted.
    shortcut["action"]["room"].erase("1");
    EXPECT_EQ(send(request("get", "shortcut", id))["param"], shortcut);

    // Refused additions leave nothing behind.
    json textAdd = request("add", "shortcut", nullptr, json::object());
    // Text as client data is refused for additions and edits alike, but with different words:
    // "msg.client" here, "client argument" for an edit.
    textAdd["client"] = "text";
    const struct {
        json request;
        const char* error;
    } refusals[] = {
        {request("add", "shortcut", nullptr, "x"), "param must be an object"},
        {request("add", "shortcut", nullptr, {{"action", json::array()}}), "action must be an object"},
        {request("add", "shortcut", nullptr, {{"action", {{"room", {{"999", nullptr}}}}}}), "room 999 not found"},
        {request("add", "shortcut", nullptr, {{"action", {{"room", {{"2", {{"heating", {{"desired", json::object()}}}}}}}}}}),
         "heating.desired must be a number."},
        {textAdd, "msg.client must be null or an object"},
    };
    // Silence towards the app is checked here. Whether a refused addition left rows behind shows
    // in the counts at the end of the test.
    for (const auto& refusal : refusals) {
        auto [response, notified] = sendNoting(refusal.request);
        EXPECT_EQ(errorOf(response), refusal.error) << refusal.request.dump();
        EXPECT_TRUE(notified.empty()) << refusal.request.dump();
    }

    auto [deleted, deleteNotified] = sendNoting(request("delete", "shortcut", id));
    EXPECT_EQ(deleted["success"], true);
    EXPECT_EQ(heads(deleteNotified), (std::vector<json>{{"delete", "shortcut", id}}));
    // Deleting is not repeatable: the second request for the same id gets an error.
    EXPECT_EQ(errorOf(send(request("delete", "shortcut", id))), "not found");
    EXPECT_EQ(errorOf(send(request("delete", "shortcut", std::to_string(id)))), "not found");
    app.expectSingleResponses();

    // Four macros must remain, as many as there are house modes, so the shortcut's own macro has
    // to go with it. Entries with a macroId above 4 would be remains of a deleted or refused
    // shortcut.
    const auto rows = rowsAfterStop("SELECT (SELECT COUNT(*) FROM shortcut), (SELECT COUNT(*) FROM clientshortcutdata), "
                                    "(SELECT COUNT(*) FROM macro), (SELECT COUNT(*) FROM macroroomdata WHERE macroId > 4);");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SqliteFile::Row{"0", "0", "4", "0"}));
}

// A stored shortcut whose device has no driver and whose room entry the room refuses: the run
// reports both in one error notification, and the request gets the room's refusal only.
TEST_F(ScenesTest, RunReportsWhatFailedOnceAndAnswersOnce)
{
    // Three entries, two of which fail. Device 5 has no driver, and room 3 gets its target as the
    // string "21", which is no number. Room 4 gets a proper 20, so it must be missing from the
    // report.
    startDaemon("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                "VALUES (5, 'HL-RETIRED', 'lighting', NULL, NULL, NULL);"
                "INSERT INTO macro (macroId) VALUES (100);"
                "INSERT INTO shortcut (shortcutId, macroId) VALUES (7, 100);"
                "INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (100, 5, '{\"power\":\"on\"}');"
                "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES (100, 3, '{\"heating\":{\"desired\":\"21\"}}');"
                "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES (100, 4, '{\"heating\":{\"desired\":20}}');");
    json run = request("set", "shortcut", 7);
    // A known requestId lets the test check that the report names the request that caused it.
    run["requestId"] = "run-1";
    // The mark is taken before sending, so an error notification that arrives early is counted as
    // well.
    const size_t from = app.count();
    // The room refuses its entry while the run goes on, so that answer comes before the
    // run's report.
    EXPECT_EQ(errorOf(send(run)), "heating.desired must be a number.");
    const auto isError = [](const json& frame) { return field(frame, "/msg/data/component") == "error"; };
    // The report follows the answer, so it has to be waited for before the frames are counted.
    ASSERT_TRUE(app.waitFor(isError, kWait, from).has_value());
    std::vector<json> errors;
    for (size_t i = from; i < app.count(); ++i) {
        const json frame = json::parse(app.frames()[i], nullptr, false);
        if (isError(frame)) errors.push_back(frame["msg"]["data"]);
    }
    // Two entries failed, yet there is one report, which lists both.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(headOf(errors[0]), (json{"add", "error", nullptr}));
    // The report copies the head of the request and names the failed devices and rooms by id. In
    // this notation {5} and {3} are arrays of one element.
    EXPECT_EQ(errors[0]["param"], (json{{"what", "apply action object"},
                                        {"request", {{"src", "app"}, {"cmd", "set"}, {"component", "shortcut"},
                                                     {"requestId", run["requestId"]}}},
                                        {"devices", {5}},
                                        {"rooms", {3}}}));
    app.expectSingleResponses();
}

// A mode the database refuses to store is not taken on: the request is refused, nothing is
// announced or run, and the house stays in its mode, as the next start would find it.
TEST_F(ScenesTest, AModeThatCannotBeStoredIsRefusedAndChangesNothing)
{
    // The trigger is limited to the row of the house mode, so other settings can still be stored.
    // It goes in through the seed because its table does not exist before the first run.
    startDaemon("CREATE TRIGGER keepHouseMode BEFORE INSERT ON setting WHEN NEW.settingName = 'houseMode' "
                "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // The rooms are recorded before the request, because a mode's macro sets their heating
    // targets. An equal answer afterwards shows that the macro was not run.
    const json rooms = send(request("get", "room", nullptr))["param"];
    auto [response, notified] = sendNoting(request("set", "mode", "vacation"));
    EXPECT_EQ(errorOf(response), "failed to store the house mode") << response.dump();
    EXPECT_TRUE(notified.empty());
    EXPECT_TRUE(daemon.waitForLine("HouseMode: failed to store the house mode 'vacation'"));
    // The mode is shown in two places, the house and the hub, and both must still say "home".
    EXPECT_EQ(send(request("get", "house", nullptr))["param"]["mode"], "home");
    EXPECT_EQ(send(request("get", "hub", "mode"))["param"]["current"], "home");
    EXPECT_EQ(send(request("get", "room", nullptr))["param"], rooms);
    app.expectSingleResponses();
}

// On a full disk the mode's store fails at its commit: refused alike, and a start with space
// back comes up in the mode the app was shown.
TEST_F(ScenesTest, AModeSetOnAFullDiskIsRefusedAndTheNextStartKeepsTheModeBefore)
{
    // The fault is brought about with strace, so the test is skipped where that is not available.
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    startDaemon();
    const json rooms = send(request("get", "room", nullptr))["param"];
    {
        // The fault lasts for this block. The checks after it, the clean stop and the restart run
        // with storage working again.
        StorageFault diskFull(daemon, StorageFaultMode::syncsNoSpace, 1);
        ASSERT_TRUE(diskFull.attached());
        auto [response, notified] = sendNoting(request("set", "mode", "away"));
        EXPECT_EQ(errorOf(response), "failed to store the house mode") << response.dump();
        EXPECT_TRUE(notified.empty());
    }
    // This first check reads the running daemon. The same one after the restart reads what the
    // file holds, and the two must agree.
    EXPECT_EQ(send(request("get", "house", nullptr))["param"]["mode"], "home");
    EXPECT_EQ(send(request("get", "room", nullptr))["param"], rooms);
    ASSERT_EQ(daemon.stop(), 0);
    // The same client object is connected again by startDaemon, so its old connection is closed
    // first.
    app.close();
    // A failed ASSERT inside startDaemon returns from that function alone. The wrapper makes it
    // end the test here as well.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(send(request("get", "house", nullptr))["param"]["mode"], "home");
    EXPECT_EQ(send(request("get", "room", nullptr))["param"], rooms);
}

} // namespace
} // namespace e2e
