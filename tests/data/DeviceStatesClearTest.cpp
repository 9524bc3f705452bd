/*
 * Feeds alarm reports straight into a DeviceStates object, then checks which of them markCleared
 * accepts, what it publishes through a broker and what reaches the clearTs column. SetUp starts
 * the broker, connects the probe on the event topic and only then the client, so the probe is in
 * place before anything is published. Reports and clears show in the object at once, but rows
 * follow only with flush(), so the SQL checks come after one.
 */
#include "tests/data/DeviceStatesFixture.h"

#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "mqtt/Client.h"
#include "vesk/VeskCommand.h"

namespace {

constexpr HL::CStringView filters[] = {HL::CStringLiteralView("tessarin/none")};
constexpr HL::View<HL::CStringView> noFilters(filters, std::size(filters));
constexpr const char* clearedTopic = "pt:j1/mt:evt/rt:app/rn:device-states/ad:1";

class DeviceStatesClearTest : public DeviceStatesFixture {
protected:
    void SetUp() override
    {
        DeviceStatesFixture::SetUp();
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(peer.connect(clearedTopic));
        client.connect();
    }

    void alarm(DeviceStates& states, const std::string& val) { alarm(states, val, fire); }
    void alarm(DeviceStates& states, const std::string& val, const VeskService& service)
    {
        // val goes in as raw JSON, so a caller passes an object, or a string with its quotes: "CO"
        // quoted gives "val":"CO".
        states.onEvent(service, "evt.alarm.report", R"({"val_t":"str_map","val":)" + val + "}");
    }

    // The clear events published so far, once `count` of them have arrived.
    std::vector<nlohmann::json> published(std::size_t count)
    {
        std::vector<nlohmann::json> events;
        // The predicate takes any message, so for a count of 2 a message from index 1 on is
        // enough. count must be at least 1, since 0 - 1 wraps around in size_t. A timeout gives an
        // empty vector, so callers check the size before they index.
        if (!peer.waitFor([](const e2e::MqttMessage&) { return true; }, e2e::kWait, count - 1)) return events;
        for (const e2e::MqttMessage& message : peer.messages()) events.push_back(nlohmann::json::parse(message.payload));
        return events;
    }

    // Declared ahead of peer and client because both are built from broker.url(); it is also
    // destroyed after them.
    e2e::Broker broker;
    e2e::MqttProbe peer{broker.url()};
    Client client{broker.url(), "device-states-test", noFilters};
    const VeskService fire = service("alarm_fire");
};

TEST_F(DeviceStatesClearTest, OnlyAnActiveUnclearedAlarmIsClearedAndAnnouncedOnce)
{
    auto states = load();
    const VeskService sensor = service("sensor_temp");
    alarm(*states, R"({"event":"smoke","status":"activ"})");
    alarm(*states, R"({"event":"heat","status":"deactiv"})");
    alarm(*states, R"("CO")");
    alarm(*states, R"({"event":"smoke","status":"activ"})", sensor);
    alarm(*states, R"({"event":"overheat","status":"activ"})");

    EXPECT_FALSE(states->markCleared(client, sensor, "", nullptr));  // no alarm service
    EXPECT_FALSE(states->markCleared(client, fire, "heat", nullptr)); // not active
    EXPECT_FALSE(states->markCleared(client, fire, "", nullptr));     // val no object
    EXPECT_FALSE(states->markCleared(client, fire, "gas", nullptr));  // nothing stored
    EXPECT_TRUE(states->markCleared(client, fire, "smoke", nullptr));
    EXPECT_FALSE(states->markCleared(client, fire, "smoke", nullptr)); // cleared already
    VeskCommand command;
    // This uid must come back as the event's corid; the smoke alarm, cleared with nullptr, gets an
    // empty one.
    command.uid = "c0ffee";
    EXPECT_TRUE(states->markCleared(client, fire, "overheat", &command));

    // An event published for one of the refused calls before smoke would take index 0 and fail the
    // checks below.
    const std::vector<nlohmann::json> events = published(2);
    ASSERT_EQ(events.size(), 2u);
    const nlohmann::json& smoke = events[0];
    EXPECT_EQ(smoke["serv"], "device-states");
    EXPECT_EQ(smoke["type"], "evt.alarm.marked_cleared");
    EXPECT_EQ(smoke["val_t"], "str_map");
    EXPECT_EQ(smoke["val"]["device_id"], "7");
    EXPECT_EQ(smoke["val"]["addr"], "/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:3_0");
    EXPECT_EQ(smoke["val"]["event"], "smoke");
    EXPECT_TRUE(smoke["val"]["ts"].is_string());
    EXPECT_EQ(smoke["ver"], "1");
    EXPECT_EQ(smoke["props"], nlohmann::json::object());
    EXPECT_EQ(smoke["tags"], nlohmann::json::array());
    EXPECT_EQ(smoke["uid"].get<std::string>().size(), 36u);
    EXPECT_EQ(smoke["corid"], "");
    EXPECT_FALSE(smoke.contains("src"));
    EXPECT_TRUE(smoke["ctime"].is_string());
    EXPECT_EQ(events[1]["val"]["event"], "overheat");
    EXPECT_EQ(events[1]["corid"], "c0ffee");

    flush();
    EXPECT_EQ(select("SELECT subAttribute FROM DeviceStateValue WHERE clearTs IS NOT NULL ORDER BY 1;"),
              (std::vector<std::string>{"overheat", "smoke"}));
    // What was cleared is shown so, by this object and by the next one that loads it.
    for (const Json::Value& device : {states->toJson(), load()->toJson()}) {
        int cleared = 0;
        for (const Json::Value& service : device["services"]) {
            // isMember is tested first, so the value whose val is a plain string is not indexed by
            // "status". The status must still be "activ": clearing adds a mark and leaves the
            // report as it was.
            for (const Json::Value& value : service["attributes"][0]["values"])
                cleared += value.isMember("cleared") && value["val"]["status"] == "activ";
        }
        EXPECT_EQ(cleared, 2);
    }
}

TEST_F(DeviceStatesClearTest, NewReportOfAClearedAlarmIsActiveAgain)
{
    auto states = load();
    alarm(*states, R"({"event":"smoke","status":"activ"})");
    ASSERT_TRUE(states->markCleared(client, fire, "smoke", nullptr));
    flush();
    alarm(*states, R"({"event":"smoke","status":"activ","n":2})");
    EXPECT_FALSE(states->toJson()["services"][0]["attributes"][0]["values"][0].isMember("cleared"));
    flush();
    // A single element also shows that the second report replaced the first; a row of its own
    // would give two.
    EXPECT_EQ(select("SELECT IFNULL(clearTs, '-') FROM DeviceStateValue;"), std::vector<std::string>{"-"});
    // A clear time still waiting to be written goes with the report that follows it.
    EXPECT_TRUE(states->markCleared(client, fire, "smoke", nullptr));
    alarm(*states, R"({"event":"smoke","status":"activ","n":3})");
    flush();
    EXPECT_EQ(select("SELECT IFNULL(clearTs, '-') FROM DeviceStateValue;"), std::vector<std::string>{"-"});
    // Both clears were announced, though the second clear time never reached the database.
    EXPECT_EQ(published(2).size(), 2u);
}

} // namespace
