// Edit requests seen from outside: a device edit commits its changes together and announces
// them once; every refusal is answered once, over the WebSocket and over the bus, and leaves
// the database file and the model as they were, also after a restart.
#include "harness/Harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";
// Has to begin with pt:j1/mt:rsp/ and stay within 128 characters, or the request is dropped
// without an answer and sendOnBus() runs into its time limit.
constexpr const char* replyTopic = "pt:j1/mt:rsp/rt:app/rn:e2e-edit/ad:1";

std::string serviceAddress(const std::string& name, int group) { return zwaveServiceAddress(name, group); }

// One node: two temperature sensors (ch_0, ch_2) and a switch (ch_1).
json inclusionReport()
{
    return zwaveInclusionReport("Edit Kit", {"ch_0", "ch_1", "ch_2"},
                                {zwaveService("sensor_temp", 0), zwaveService("out_bin_switch", 1),
                                 zwaveService("sensor_temp", 2)});
}

// A null client leaves the member out of the request, while an empty object is still sent. The two
// differ to the daemon, so pass json::object() to test an empty client.
json edit(json component, json id, json param, json client = nullptr)
{
    json data = {{"cmd", "edit"}, {"component", component}, {"id", id}, {"param", param}};
    if (!client.is_null()) data["client"] = client;
    return data;
}

// The extra braces make services an array with one object. The role is any JSON value: a string
// sets it, null takes it away, and other strings serve the refusals.
json thingRole(int group, json role)
{
    return {{"services", {{{"addr", serviceAddress("sensor_temp", group)}, {"props", {{"thing_role", role}}}}}}};
}

// Gives the text of the only error. An answer that succeeded, has no success member or carries
// several errors yields a marker with the whole answer instead, which matches no expected text and
// so shows up in the failure message.
std::string errorOf(const json& data)
{
    if (data.value("success", true) || !data["errors"].is_array() || data["errors"].size() != 1)
        return "<not one error>: " + data.dump();
    return data["errors"][0]["msg"].get<std::string>();
}

bool isNotification(const json& frame, const char* component, int id)
{
    return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/component") == component &&
           field(frame, "/msg/data/id") == id;
}

class EditTest : public AppFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // The rows go in before the daemon starts, so it loads them as its stored model. Device n
        // stands for channel n - 1: devices 1 and 3 are the temperature sensors on ch_0 and ch_2,
        // device 2 is the switch on ch_1. At the start ch_0 is the main sensor, and device 2 has
        // the stored type light and no functionality.
        ASSERT_NO_FATAL_FAILURE(seedDatabase(
            storedZwaveThing(1, "12", inclusionReport().dump(), 1) +
            "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
            "(1, 'vesk', NULL, 1, 1, 'ch_0'), (2, 'vesk', NULL, 1, 1, 'ch_1'), (3, 'vesk', NULL, 1, 1, 'ch_2');"
            "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (2, 'type', 'light');"
            "INSERT INTO ThingMainSensor (thingId, serviceName, serviceAddr) VALUES (1, 'sensor_temp', '" +
            serviceAddress("sensor_temp", 0) + "');"
            "INSERT INTO Area (areaId, areaTypeId, areaName) SELECT 1, areaTypeId, 'Flat' FROM AreaType "
            "WHERE areaTypeName = 'residential';"
            "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (1, 'hNumber', 'H0101');"));
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    // The request over the bus; the data of the first answer on the reply topic.
    json sendOnBus(const json& data)
    {
        // The reply carries this uid back as corid, which is how it is told from the replies to
        // other requests; it must be unique within a test.
        const std::string uid = "edit-" + std::to_string(++busRequests);
        const json request = {{"ver", "1"},   {"type", "cmd.ls7.request"}, {"val_t", "object"}, {"resp_to", replyTopic},
                              {"uid", uid}, {"src", "cloud"},            {"val", data}};
        // Counted before publishing, so that a reply arriving at once is still within the range
        // searched.
        const size_t from = bus.count();
        EXPECT_TRUE(bus.publish(requestTopic, request.dump()));
        const auto reply = bus.waitFor(
            [&](const MqttMessage& m) {
                // The topic is compared first, so only payloads on the reply topic are parsed.
                return m.topic == replyTopic && json::parse(m.payload, nullptr, false).value("corid", "") == uid;
            },
            kWait, from);
        EXPECT_TRUE(reply.has_value()) << data.dump();
        // Without a reply in time the failure is already recorded and the caller gets a JSON null.
        // Otherwise the answer is under val, in the form a WebSocket answer has as its data, so
        // errorOf() reads both.
        return reply ? json::parse(reply->payload)["val"] : json();
    }

    // Every answer on the reply topic, by the request's uid: one each.
    void expectSingleBusAnswers() const
    {
        std::map<std::string, int> answers;
        for (const MqttMessage& message : bus.messages()) {
            if (message.topic == replyTopic) ++answers[json::parse(message.payload).value("corid", "")];
        }
        // As many different uids as requests, and each counted once, means that no request went
        // unanswered or was answered twice. This relies on sendOnBus() being the only place that
        // raises busRequests.
        EXPECT_EQ(answers.size(), size_t(busRequests));
        for (const auto& [uid, count] : answers) EXPECT_EQ(count, 1) << uid;
    }

    json get(const char* component, int id) { return answer({{"cmd", "get"}, {"component", component}, {"id", id}})["param"]; }

    // The frames at `from` or later that are notifications of the object.
    std::vector<size_t> notifications(const char* component, int id, size_t from) const
    {
        std::vector<size_t> found;
        // Works on a copy of the list. The indexes returned count from the first frame, not from
        // the given start, so they can be used on app.frames() and compared with responseIndex().
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            if (isNotification(json::parse(frames[i], nullptr, false), component, id)) found.push_back(i);
        }
        return found;
    }

    size_t responseIndex(const json& requestId) const
    {
        const std::vector<std::string> frames = app.frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (AppClient::isFinalResponseTo(json::parse(frames[i], nullptr, false), requestId)) return i;
        }
        // No answer was found: the result is one past the last index, larger than that of any
        // frame in this copy.
        return frames.size();
    }

    // The rows an edit may write, read while the daemon is down.
    std::vector<SqliteFile::Row> storedModel()
    {
        SqliteFile database(daemon.databasePath());
        std::vector<SqliteFile::Row> rows;
        // Each query has a fixed order, so two readings of an unchanged file are equal as vectors.
        // A table that an edit starts to write must be added here, or a change left behind in it
        // goes unnoticed.
        for (const char* sql : {"SELECT deviceId, funct, roomId FROM device ORDER BY deviceId;",
                                "SELECT deviceId, propertyName, propertyValue FROM deviceproperty ORDER BY 1, 2;",
                                "SELECT deviceId, dataName, dataValue FROM clientdevicedata ORDER BY 1, 2;",
                                "SELECT thingId, serviceName, serviceAddr FROM ThingMainSensor ORDER BY 1, 2;",
                                "SELECT areaId, areaName FROM Area ORDER BY 1;",
                                "SELECT areaId, propertyName, propertyValue FROM AreaProperty ORDER BY 1, 2;",
                                "SELECT roomId, roomType, areaId FROM room ORDER BY 1;"}) {
            for (SqliteFile::Row& row : database.query(sql)) rows.push_back(std::move(row));
            rows.push_back({}); // between the tables
        }
        return rows;
    }

    int busRequests = 0;
};

TEST_F(EditTest, ADeviceEditCommitsTogetherNotifiesOnceAndOutlivesARestart)
{
    // Taken before each step whose notifications are counted, so that those of earlier steps are
    // left out.
    size_t from = app.count();
    // Kept in a variable because its requestId is read back below to find the answer among the
    // frames.
    json request = edit("device", 2, {{"functionality", "heating"}, {"room", 2}}, {{"name", "Heater"}});
    const json response = answer(request);
    EXPECT_EQ(response["success"], true) << response.dump();
    EXPECT_EQ(response["param"], nullptr);
    // No wait is needed: the notification is sent ahead of the answer, and the answer has arrived.
    std::vector<size_t> notified = notifications("device", 2, from);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_LT(notified[0], responseIndex(request["requestId"])) << "the notification comes before the answer";
    const json changed = json::parse(app.frames()[notified[0]]);
    EXPECT_EQ(field(changed, "/msg/data/cmd"), "edit");

    json device = get("device", 2);
    EXPECT_EQ(device["room"], 2);
    EXPECT_EQ(device["functionality"], "heating");
    EXPECT_EQ(device["client"], json({{"name", "Heater"}}));
    // Device 2 was seeded as a light. Setting the functionality to heating replaces that stored
    // choice, and the type edit below replaces it in turn.
    EXPECT_EQ(device["type"]["type"], "heater") << "the functionality decides the type again";

    from = app.count();
    EXPECT_EQ(answer(edit("device", 2, {{"type", {{"type", "light"}}}}))["success"], true);
    EXPECT_EQ(notifications("device", 2, from).size(), 1u);
    EXPECT_EQ(get("device", 2)["type"]["type"], "light");

    // The role moves from ch_0 to ch_2; both devices show their new services.
    from = app.count();
    EXPECT_EQ(answer(edit("device", 3, thingRole(2, "main")))["success"], true);
    EXPECT_EQ(notifications("device", 3, from).size(), 1u);
    EXPECT_EQ(get("device", 3)["services"]["sensor_temp"]["props"]["thing_role"], "main");

    // Edits that name what is already there change nothing and announce nothing.
    from = app.count();
    // At this point room 2 and type light are the current values of device 2, so these edits, like
    // the empty one, succeed without a change.
    for (const json& param : {json::object(), json({{"room", 2}}), json({{"type", {{"type", "light"}}}})}) {
        EXPECT_EQ(answer(edit("device", 2, param))["success"], true) << param.dump();
    }
    EXPECT_EQ(answer(edit("device", 3, thingRole(2, "main")))["success"], true);
    // An empty client object beside services is accepted, whereas one with a name in it is refused
    // as mixing services with other properties.
    EXPECT_EQ(answer(edit("device", 3, {{"services", json::array()}}, json::object()))["success"], true);
    EXPECT_EQ(answer(edit("device", 1, thingRole(0, "")))["success"], true) << "ch_0 is no longer the main sensor";
    // Notifications come before the answer to their edit, so with the last answer in, any from
    // these edits would already be among the frames.
    EXPECT_TRUE(notifications("device", 1, from).empty());
    EXPECT_TRUE(notifications("device", 2, from).empty());
    EXPECT_TRUE(notifications("device", 3, from).empty());

    // Taking the role away leaves the thing without a main sensor, also after a restart.
    from = app.count();
    EXPECT_EQ(answer(edit("device", 3, thingRole(2, nullptr)))["success"], true);
    EXPECT_EQ(notifications("device", 3, from).size(), 1u);
    EXPECT_EQ(get("device", 3)["services"]["sensor_temp"]["props"]["thing_role"], nullptr);
    app.expectSingleResponses();

    // Read after the last edit, so that it holds the sum of all of them for the comparison after
    // the restart.
    const json before = get("device", 2);
    ASSERT_EQ(daemon.stop(), 0);
    {
        // The block ends the life of this database object before the daemon is started on the same
        // file.
        SqliteFile database(daemon.databasePath());
        // The functionality was heating until the type edit, which cleared it to NULL; the room
        // from the first edit stayed.
        EXPECT_EQ(database.query("SELECT funct, roomId FROM device WHERE deviceId = 2;"),
                  (std::vector<SqliteFile::Row>{{std::nullopt, "2"}}))
            << "a type edit leaves the functionality to the type";
        EXPECT_EQ(database.scalar("SELECT propertyValue FROM deviceproperty WHERE deviceId = 2 AND propertyName = 'type';"),
                  "light");
        EXPECT_EQ(database.scalar("SELECT dataValue FROM clientdevicedata WHERE deviceId = 2 AND dataName = 'name';"),
                  "\"Heater\"\n")
            << "stored as the compact writer writes it";
        EXPECT_EQ(database.scalar("SELECT serviceAddr FROM ThingMainSensor WHERE thingId = 1;"), "");
    }
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // The new process has only the file to build its model from, so equality shows that room, type
    // and client data were all stored.
    EXPECT_EQ(get("device", 2), before);
    EXPECT_EQ(get("device", 3)["services"]["sensor_temp"]["props"]["thing_role"], nullptr);
}

TEST_F(EditTest, EveryRefusalIsAnsweredOnceAndChangesNothing)
{
    // Names a service of device 1 but asks for no change. It is enough to have a request with
    // services and a room or client name refused.
    const json sensor = {{"addr", serviceAddress("sensor_temp", 0)}};
    // The address does belong to device 2, so the request gets past the search for the service and
    // fails on its kind.
    const json switchRole = {
        {"services", {{{"addr", serviceAddress("out_bin_switch", 1)}, {"props", {{"thing_role", "main"}}}}}}};
    struct Refusal {
        json data;
        const char* text;
    };
    // Most requests fail a check before anything is written. An id must match in type too: "2" is
    // not device 2. The sensor on ch_2 is not found for device 1, although both belong to the same
    // thing, because it is the service of device 3. The cases the database refuses need the
    // triggers set up below. With functionality heating and room 5, the functionality is written
    // first and the room is then refused, so the test fails if the functionality is kept.
    const Refusal cases[] = {
        {edit("device", 99, json::object()), "device not found"},
        {edit("device", "2", json::object()), "device not found"},
        {edit("device", 2, json::object(), "name"), "client argument must be null an object"},
        {edit("device", 2, 5), "param must be an object"},
        {edit("device", 2, {{"functionality", "none"}}), "param.functionality is an invalid functionality"},
        {edit("device", 2, {{"functionality", 3}}), "param.functionality is an invalid functionality"},
        {edit("device", 2, {{"colour", 1}}), "param contains unsupported values"},
        {edit("device", 2, {{"room", "1"}}), "param.room must be null or an integer"},
        {edit("device", 2, {{"room", 999}}), "room with id param.room not found"},
        {edit("device", 2, {{"type", "light"}}), "param.type must be an object"},
        {edit("device", 2, {{"type", {{"type", "none"}}}}), "device type not supported"},
        {edit("device", 2, {{"type", {{"type", 19}}}}), "device type not supported"},
        {edit("device", 2, {{"type", {{"type", "fire_detector"}}}}), "device type not supported"},
        {edit("device", 2, {{"type", {{"type", "nope"}, {"supported", json::object()}}}}),
         "type.supported is read only"},
        {edit("device", 2, {{"type", {{"colour", 1}}}}), "type contains unsupported members"},
        {edit("device", 2, {{"type", {{"subtype", "window"}}}}), "device subtype not supported"},
        {edit("device", 2, {{"type", {{"type", "heater"}}}, {"functionality", "appliance"}}),
         "cannot change type and functionality in the same request"},
        {edit("device", 1, {{"services", {sensor}}, {"room", 1}}),
         "cannot edit services and other properties in the same request"},
        {edit("device", 1, {{"services", {sensor}}}, {{"name", "x"}}),
         "cannot edit services and other properties in the same request"},
        {edit("device", 1, {{"services", json::object()}}), "pararm.services must be an array"},
        {edit("device", 1, {{"services", {{{"addr", serviceAddress("sensor_temp", 2)}}}}}), "service not found"},
        {edit("device", 1, {{"services", {{{"props", {{"thing_role", "main"}}}}}}}), "param.services[0].addr is missing"},
        {edit("device", 1, thingRole(0, "side")), "invalid thing role"},
        {edit("device", 2, switchRole), "thing_role only supported for sensor_temp services"},
        // The database refuses a write; those before it were made.
        {edit("device", 2, {{"functionality", "heating"}, {"room", 5}}), "Failed to store change of room."},
        {edit("device", 2, {{"type", {{"type", "heater"}}}, {"room", 5}}), "Failed to store change of room."},
        {edit("device", 2, {{"functionality", "siren"}}), "Failed to store change of functionality."},
        {edit("device", 1, {{"type", {{"type", nullptr}}}}), "Failed to store change of type"},
        {edit("device", 3, thingRole(2, "main")), "failed to set service as main thing sensor"},
        {edit("device", 1, thingRole(0, nullptr)), "failed to remove service as main thing sensor"},
        {edit("area", 99, json::object()), "area not found"},
        {edit("area", 1, 1), "param must be an object"},
        {edit("area", 1, {{"type", "common"}, {"name", "Valid"}}), "changing area type is not allowed"},
        {edit("area", 1, {{"type", "flat"}}), "param.type must be 'common', 'residential' or 'sdu'"},
        {edit("area", 1, {{"props", {{"transNr", 5}}}}), "param.props.transNr must be null or a string"},
        {edit("area", 1, {{"colour", 1}}), "unexpected parameter param['colour']"},
        // The database refuses the name after the hNumber was taken.
        {edit("area", 1, {{"name", "Refused"}, {"props", {{"hNumber", "H0202"}}}}), "failed to store property change"},
        {edit("room", 99, json::object()), "room not found"},
        {edit("room", 1, {{"type", "cellar"}}), "param.type must be a valid room type"},
        {edit("thing", 99, json::object()), "thing not found"},
        {edit("service", "other", {{"enabled", true}}), "service not found"},
        {edit("service", 5, json::object()), "service not found"},
        {edit("hub", "nothing", json::object()), "hub object not found"},
        {edit("hub", "time", json::object()), "Editing 'time' is not implemented"},
        {edit("hub", "mode", json::object()), "Use 'mode' component to change mode."},
        {edit(nullptr, 1, json::object()), "Editing a null does not make any sense."},
        {edit("house", nullptr, json::object()), "Editing that component is not supported."},
    };
    // The model as served before any refusal, and the reference for both later comparisons. These
    // devices and this area are still as they were seeded.
    const json devices = {get("device", 1), get("device", 2), get("device", 3)};
    const json area = get("area", 1);
    ASSERT_EQ(daemon.stop(), 0);
    // Read after a regular stop, because the daemon also writes when it stops. The reading at the
    // end is taken at the same point, so the two are comparable.
    const std::vector<SqliteFile::Row> stored = storedModel();
    // Writes the database refuses, so that an edit fails after it has written something.
    ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(
        "CREATE TRIGGER refuseRoom5 BEFORE UPDATE OF roomId ON device WHEN NEW.roomId = 5 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuseSiren BEFORE UPDATE OF funct ON device WHEN NEW.funct = 'siren' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuseTypeOf1 BEFORE UPDATE OF funct ON device WHEN NEW.deviceId = 1 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuseMainSensor BEFORE INSERT ON ThingMainSensor "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuseAreaName BEFORE UPDATE OF areaName ON Area WHEN NEW.areaName = 'Refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Triggers are part of the database file, so they act on the daemon's own connection.
    // RAISE(ABORT) undoes only the statement that failed: earlier changes of an open transaction
    // stay until it is rolled back, so undoing those is left to the daemon. The one on
    // ThingMainSensor covers two cases, since both setting the main sensor and removing it are
    // expected to fail on an insert.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const size_t from = app.count();
    for (const Refusal& refusal : cases) {
        EXPECT_EQ(errorOf(answer(refusal.data)), refusal.text) << refusal.data.dump();
        // The same edit again by the other way in. It meets whatever the first attempt left in the
        // model, so its equal text also shows that the first did not alter the outcome.
        EXPECT_EQ(errorOf(sendOnBus(refusal.data)), refusal.text) << "over the bus: " << refusal.data.dump();
    }
    // Covers the edits sent over the bus too, since a change made there would be announced to the
    // app as well.
    for (int id : {1, 2, 3}) EXPECT_TRUE(notifications("device", id, from).empty()) << id;
    EXPECT_TRUE(notifications("area", 1, from).empty());
    app.expectSingleResponses();
    expectSingleBusAnswers();
    // The extra parentheses keep the commas of the list from being taken as separators of macro
    // arguments. This compares the model in the running daemon, where a change could remain
    // although the database had rolled it back.
    EXPECT_EQ((json{get("device", 1), get("device", 2), get("device", 3)}), devices);
    EXPECT_EQ(get("area", 1), area);

    ASSERT_EQ(daemon.stop(), 0); // writes what the stored properties hold
    // Compares the file after the stop, which would also bring out a refused value that the daemon
    // had held in memory and wrote only now.
    EXPECT_EQ(storedModel(), stored);
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // Now the model has been loaded anew from the file, so it must equal what was served before
    // the first refusal.
    EXPECT_EQ((json{get("device", 1), get("device", 2), get("device", 3)}), devices);
    EXPECT_EQ(get("area", 1), area);
}

} // namespace
} // namespace e2e
