// The app's get, set and edit of the fire alarm over the WebSocket and the bus: the service's
// JSON, every refusal answered once with nothing stored, and a change notified before its
// answer.
#include "ServiceE2eFixture.h"

namespace e2e {
namespace {

// Only requests go out on this topic. The answer comes back on the topic that the payload names in
// resp_to.
constexpr const char* requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";

// Adds only the reading of stored rows to the fire alarm fixture. The tests send a request, look
// at its answer and notifications, and where storage matters stop the daemon and read the database
// file.
class FireAlarmRequests : public FireAlarmFixture {
protected:
    // The stored rows of the service; the daemon holds its file locked while it runs.
    std::string storedService()
    {
        // Each dump is sorted and the three are joined in a fixed order, so a test can compare the
        // whole stored state as one string. A table without rows adds nothing to it.
        return dumpTable("SELECT serviceName, enabled, lastTriggered FROM Service ORDER BY serviceName;") +
               dumpTable("SELECT propertyName, propertyValue FROM ServiceProperty ORDER BY propertyName;") +
               dumpTable("SELECT servicePropertyId, deviceId, deviceValue FROM ServicePropertyDeviceData "
                         "ORDER BY servicePropertyId, deviceId;");
    }
};

// The JSON read over the WebSocket is pinned member by member first, then serves as the expected
// value for the get of all services and for the get over the bus.
TEST_F(FireAlarmRequests, GetsTheServiceOverBothTransports)
{
    const json param = service();
    EXPECT_EQ(param["enabled"], true) << param.dump();
    EXPECT_EQ(param["supported"], true);
    EXPECT_EQ(param["escalation"], "full");
    EXPECT_EQ(param["delay"], 120);
    EXPECT_EQ(param["commonAreaDelay"], 0);
    EXPECT_EQ(param["alarmState"], "ready");
    EXPECT_EQ(param["confirmed"], false);
    EXPECT_EQ(param["areas"], json::object());
    EXPECT_EQ(param["triggeredDevices"], json::array());
    EXPECT_EQ(param["triggeredRooms"], json::array());
    EXPECT_EQ(param["lastTriggered"], nullptr);
    EXPECT_EQ(param["lastTested"], nullptr);
    // Settings per device are keyed by the device id as a string, here device 2. The siren's bus
    // address is a different number, 13.
    EXPECT_EQ(param["sirens"], json({{"2", {{"siren", "sounding"}}}}));
    EXPECT_EQ(param["lights"]["3"]["power"], "on");
    // Null events mean that nothing of device 1 is ignored. Setting them to "all" makes the
    // service ignore the device, as the gateway test below relies on.
    EXPECT_EQ(param["blacklist"], json({{"1", {{"events", nullptr}}}}));
    EXPECT_EQ(param["_dbg"], json({{"alrm_state", "ready"}, {"area_state", "ready"}, {"sirens_left", 0}}));
    // The checks above name 16 members. The count of 19 also catches a member that is added or
    // lost without being named here.
    EXPECT_EQ(param.size(), 19u) << param.dump();

    // The third argument is the id. With a null id the get answers an object keyed by service
    // name, so the same JSON appears one level deeper, under fireAlarm.
    const json all = answer(request("get", nullptr, nullptr));
    EXPECT_EQ(all["param"], json({{"fireAlarm", param}}));
    // An unknown name and an id that is not a string end in the same error, and a set is refused
    // for an unknown name just as a get is.
    EXPECT_EQ(errorOf(answer(request("get", nullptr, "other"))), "service not found");
    EXPECT_EQ(errorOf(answer(request("get", nullptr, 5))), "service not found");
    EXPECT_EQ(errorOf(answer(request("set", {{"alarmState", "test"}}, "other"))), "service not found");

    const std::string respTo = "pt:j1/mt:rsp/rt:app/rn:fire-test/ad:1";
    // The envelope carries the app's request unchanged as its val. The reply has the same shape,
    // so the service's JSON is found under val and param.
    const json payload = {{"type", "cmd.ls7.request"}, {"serv", "tessarin"}, {"val_t", "object"}, {"ver", "1"},
                          {"src", "fire-test"}, {"resp_to", respTo}, {"val", request("get", nullptr)}};
    // Taken before publishing, so that a quick reply is not missed and older traffic is not
    // searched.
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(requestTopic, payload.dump()));
    const auto reply = bus.waitForTopic(respTo, kWait, from);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(json::parse(reply->payload)["val"]["param"], param) << reply->payload;
}

// The rows run one after another against the same daemon. Each has to leave the service as it
// found it, since later rows count on a ready alarm and the check at the end counts on the
// defaults.
TEST_F(FireAlarmRequests, RefusalsAreAnsweredOnceAndStoreNothing)
{
    // "none" is for mdu sites only.
    ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "hub"}, {"id", "site"}, {"param", {{"type", "sdu"}}}})["success"],
              true);
    const struct {
        const char* cmd;
        json param;
        // Null where only the refusal is checked and not its wording, as in the last row.
        const char* error;
    } cases[] = {
        {"set", 5, "param must be an object"},
        {"set", {{"delay", 5}}, "property 'delay' not found"},
        {"edit", {{"alarmState", "ready"}}, "property 'alarmState' not found"},
        {"set", {{"enabled", false}}, "cannot enable/disable in a set request"},
        {"edit", {{"enabled", false}, {"delay", 5}}, "cannot edit and enable/disable at the same time"},
        {"set", {{"alarmState", "fire"}}, "client should not set 'alarmState' to 'fire'"},
        {"set", {{"alarmState", "area"}}, "client should not set 'alarmState' to 'area'"},
        {"set", {{"alarmState", 0}}, "invalid fireAlarm state"},
        {"set", {{"alarmState", "Ready"}}, "invalid fireAlarm state"},
        {"set", {{"confirmed", true}}, "cannot confirm when alarmState == 'ready'"},
        {"set", {{"confirmed", 1}}, "property 'confirmed' must be a bool."},
        {"set", {{"alarmState", "test"}, {"confirmed", true}},
         "setting 'alarmState' and 'confirmed' in the same request is not allowed."},
        {"set", {{"alarmState", "test"}, {"areas", {{"1", {{"state", "confirmed"}}}}}},
         "setting 'areas' and 'alarmState' in the same request is not allowed."},
        {"set", {{"lastTriggered", 5}}, "property 'lastTriggered' is read only."},
        {"set", {{"triggeredDevices", json::array()}}, "property 'triggeredDevices' is read only."},
        {"set", {{"areas", 5}}, "param.areas must be an object"},
        {"set", {{"areas", {{"abc", json::object()}}}}, "area not found"},
        {"set", {{"areas", {{"1", 5}}}}, "areas in param.areas must be objects"},
        {"set", {{"areas", {{"1", {{"state", "dismissed"}, {"delay", 3}}}}}},
         "unexpected area property param.areas[...]['delay']"},
        {"set", {{"areas", {{"1", {{"state", "confirmed"}}}, {"2", {{"state", "dismissed"}}}}}},
         "param.areas may only contain one area"},
        {"set", {{"areas", {{"1", {{"state", "Dismissed"}}}}}}, "invalid param.areas[...].state"},
        {"set", {{"areas", {{"1", {{"state", "triggered"}}}}}}, "invalid param.areas[...].state"},
        {"set", {{"areas", {{"99", {{"state", "dismissed"}}}}}}, "area not found"},
        {"edit", {{"escalation", "none"}}, "property 'escalation' can only be set to 'none' on MDU sites"},
        {"edit", {{"escalation", "FULL"}}, "property 'escalation' must be a 'full' or 'none'"},
        {"edit", {{"escalation", true}}, "property 'escalation' must be a 'full' or 'none'"},
        {"edit", {{"delay", 301}}, "property 'delay' must be between 0 and 300"},
        // The first member by name is set, the second refused: both go.
        {"edit", {{"delay", 5}, {"escalation", "none"}}, "property 'escalation' can only be set to 'none' on MDU sites"},
        {"edit", {{"commonAreaDelay", 7}, {"sirens", {{"2", {{"siren", "loud"}}}}}}, nullptr},
    };
    // The app's frame count is taken anew for each row, so a notification is blamed on the request
    // that caused it.
    for (const auto& row : cases) {
        const size_t from = app.count();
        const json response = answer(request(row.cmd, row.param));
        EXPECT_EQ(response["success"], false) << row.param.dump();
        if (row.error) {
            EXPECT_EQ(errorOf(response), row.error) << row.param.dump();
        }
        // A refusal holds exactly one error. A request that went on to further checks after the
        // first failure and collected a second one would fail here.
        EXPECT_EQ(field(response, "/errors").size(), 1u) << row.param.dump();
        // A change taken back must not be announced either. With delay 5 and escalation "none" the
        // delay is accepted first, yet no client may hear of it.
        EXPECT_TRUE(serviceNotifications(from).empty()) << row.param.dump();
    }
    // The last two rows set a delay of 5 and a common area delay of 7 before their second member
    // is refused. Reading 120 and 0 here shows that both were taken back in memory too.
    const json after = service();
    EXPECT_EQ(after["delay"], 120);
    EXPECT_EQ(after["commonAreaDelay"], 0);
    EXPECT_EQ(after["escalation"], "full");
    app.expectSingleResponses();
    // Nothing of any refused request reached the file.
    ASSERT_EQ(daemon.stop(), 0);
    // One service row, enabled and never triggered, and no row from the two property tables. The
    // values read above are therefore defaults that are not stored as properties.
    EXPECT_EQ(storedService(), "fireAlarm|1|NULL|\n");
}

// Covers a successful edit from its notification to the stored rows, and in between the requests
// that succeed without changing anything.
TEST_F(FireAlarmRequests, AnEditIsStoredAndNotifiedBeforeItsAnswer)
{
    const size_t from = app.count();
    // Mixes a fractional number, a value that equals the default and a null for one device, so
    // that each of these forms passes through a single edit.
    json data = request("edit", {{"delay", 2.5}, {"escalation", "full"}, {"sirens", {{"2", {{"siren", nullptr}}}}}});
    const auto response = app.request(data);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["msg"]["data"]["success"], true) << response->dump();
    const std::vector<json> notes = serviceNotifications(from);
    // Three members changed in one request give one notification, not one for each member.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["cmd"], "edit");
    EXPECT_EQ(notes[0]["id"], "fireAlarm");
    EXPECT_EQ(notes[0]["param"]["delay"], 2.5);
    EXPECT_EQ(notes[0]["param"]["sirens"]["2"]["siren"], nullptr);
    // The notification came before the answer.
    const std::vector<std::string> frames = app.frames();
    size_t notePos = 0, answerPos = 0;
    // Keeps the first notification but the last response. One request was sent since the start
    // index, so that response is its answer. Zero stands for none found yet, and the count
    // asserted above makes sure that there is a notification to find.
    for (size_t i = from; i < frames.size(); ++i) {
        const json frame = json::parse(frames[i]);
        if (isServiceNotify(frame) && !notePos) notePos = i;
        if (field(frame, "/msg/type") == "response") answerPos = i;
    }
    EXPECT_LT(notePos, answerPos);

    // A set that changes nothing is answered without a notification, and never as an edit.
    const size_t again = app.count();
    // The alarm is ready and the service enabled already, so both requests succeed and stay
    // silent. The count taken before them covers the two together.
    EXPECT_EQ(answer(request("set", {{"alarmState", "ready"}}))["success"], true);
    EXPECT_EQ(answer(request("edit", {{"enabled", true}}))["success"], true);
    EXPECT_TRUE(serviceNotifications(again).empty());
    EXPECT_EQ(answer(request("edit", json::object()))["success"], true);
    // An edit that changed nothing leaves no mark on the next set's notification.
    EXPECT_EQ(answer(request("edit", {{"delay", 2.5}}))["success"], true);
    // Counted after the edit without effect, so the first notification found belongs to the set.
    // Its cmd would read "edit" if the earlier request had left its mark.
    const size_t set = app.count();
    EXPECT_EQ(answer(request("set", {{"alarmState", "test"}}))["success"], true);
    const std::vector<json> setNotes = serviceNotifications(set);
    ASSERT_FALSE(setNotes.empty());
    EXPECT_EQ(setNotes[0]["cmd"], "set");
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // The value sent equals the default and is stored all the same, unlike in a home where no edit
    // was accepted.
    EXPECT_EQ(database.scalar("SELECT propertyValue FROM ServiceProperty WHERE propertyName = 'escalation';"), "full");
    // The delay is stored as a whole number, 1000000000 times the value in the JSON: 2.5 becomes
    // 2500000000. This is how the fraction survives.
    EXPECT_EQ(database.scalar("SELECT propertyValue FROM ServiceProperty WHERE propertyName = 'delay';"), "2500000000");
}

// Follows the service from disabled through a restart to enabled again. Enabling has to travel
// alone in an edit, because combining it with other members is refused.
TEST_F(FireAlarmRequests, DisabledServiceShowsLittleAndRefusesChanges)
{
    const size_t from = app.count();
    EXPECT_EQ(answer(request("edit", {{"enabled", false}}))["success"], true);
    const std::vector<json> notes = serviceNotifications(from);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["cmd"], "edit");
    // A disabled service shows just these two members, in the notification as well as in a get.
    // The comparison of the whole object fails if a setting or the alarm state shows through.
    EXPECT_EQ(notes[0]["param"], json({{"enabled", false}, {"supported", true}}));
    EXPECT_EQ(service(), json({{"enabled", false}, {"supported", true}}));
    // The refusal names the command, so set and edit are checked separately.
    EXPECT_EQ(errorOf(answer(request("set", {{"alarmState", "test"}}))), "cannot set a disabled service");
    EXPECT_EQ(errorOf(answer(request("edit", {{"delay", 5}}))), "cannot edit a disabled service");
    // Disabled it stays across a restart.
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(SqliteFile(daemon.databasePath()).scalar("SELECT enabled FROM Service WHERE serviceName = 'fireAlarm';"),
              "0");
    // Starts on the same database file, so what comes back is what the stored row says.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(service(), json({{"enabled", false}, {"supported", true}}));
    EXPECT_EQ(answer(request("edit", {{"enabled", true}}))["success"], true);
    EXPECT_EQ(service()["alarmState"], "ready");
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// The gateway starts its end-to-end test of a device only if the fire alarm service would act on
// that device. These tests see the decision in the daemon's log and the effect on the bus.
class GatewayFireTest : public FireAlarmFixture {
protected:
    // Sends the end-to-end test of a device and waits for the line it causes.
    bool runTest(int64_t deviceId, const std::string& expectedLine)
    {
        // The device id travels as a string. The quote inside the run id is there to show how the
        // log and the report each treat it.
        const json command = {{"serv", "gateway"},
                              {"type", "cmd.test.start"},
                              {"val_t", "object"},
                              {"val", {{"device_id", std::to_string(deviceId)}}},
                              {"props", {{"test_name", "mdu-internal-e2e"}, {"test_run_id", "run'1"}}},
                              {"ver", "1"},
                              {"src", "e2e"}};
        // Marks the log before publishing, so that the line of an earlier run cannot satisfy the
        // wait. If publishing fails the result is false without waiting.
        const size_t from = daemon.lineCount();
        return bus.publish("pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1", command.dump()) &&
               daemon.waitForLine(expectedLine, kWait, from);
    }
};

// Goes through the refusals and the one accepted start in an order that matters: a disabled
// service refuses edits, so the blacklist has to be set before the service is disabled.
TEST_F(GatewayFireTest, TheFireAlarmGatesTheTest)
{
    const std::string prefix = "VESK Gateway Service: Got command cmd.test.start with test_name=\"mdu-internal-e2e\", but ";
    EXPECT_TRUE(runTest(sirenId, prefix + "the device with the supplied device_id can not trigger the Fire Alarm service"));

    const size_t bus0 = bus.count();
    // In the log the quote of the run id is escaped with a backslash, while the report below
    // carries the id as it was sent.
    EXPECT_TRUE(runTest(detectorId, "VESK Gateway Service: Starting test 'mdu-internal-e2e' with test_run_id='run\\'1'"));
    const std::optional<json> report = waitForMessage(alarmEventTopic, "evt.alarm.ext_report", bus0);
    ASSERT_TRUE(report);
    // The report looks like that of a real alarm, with status "activ" and the detector's id. The
    // props with test name and run id tell it apart.
    EXPECT_EQ((*report)["props"], json({{"test_name", "mdu-internal-e2e"}, {"test_run_id", "run'1"}}));
    EXPECT_EQ((*report)["val"]["status"], "activ");
    EXPECT_EQ((*report)["val"]["device_id"], "1");
    EXPECT_EQ(service()["alarmState"], "ready") << "the test leaves the alarm alone";

    ASSERT_EQ(answer(request("edit", {{"blacklist", {{"1", {{"events", "all"}}}}}}))["success"], true);
    EXPECT_TRUE(runTest(detectorId, prefix + "the supplied device_id is ignored by the Fire Alarm service"));
    // The detector is still blacklisted here, yet the expected line names the disabled service:
    // that reason comes before the blacklist.
    ASSERT_EQ(answer(request("edit", {{"enabled", false}}))["success"], true);
    EXPECT_TRUE(runTest(detectorId, prefix + "the Fire Alarm service is disabled"));
}

} // namespace
} // namespace e2e
