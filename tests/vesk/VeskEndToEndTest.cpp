// The Vesk endpoint through the real daemon and a real broker.
#include "harness/Harness.h"

#include "VESK/Message.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <iterator>
#include <string>

namespace e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* tessarinCommands = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";
constexpr const char* tessarinEvents = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
constexpr const char* replyTopic = "pt:j1/mt:rsp/rt:app/rn:e2e/ad:1";

std::string command(const char* type, const char* valType, const Json& val, const Json& extra = Json::object())
{
    Json message = {{"type", type}, {"serv", "tessarin"}, {"val_t", valType}, {"val", val},
                    {"props", Json::object()}, {"tags", Json::array()}, {"src", "e2e"}, {"ver", "1"}};
    message.update(extra);
    return message.dump();
}

class VeskEndpoint : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_TRUE(daemon.start());
        // The adapter states request is the daemon's first publish: it is connected then.
        ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1"));
        useLevel("debug");
    }

    void useLevel(const char* level)
    {
        const size_t from = bus.count();
        ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.set_level", "string", level)));
        const auto report = reportOn(tessarinEvents, from);
        ASSERT_TRUE(report);
        ASSERT_EQ((*report)["val"], level);
    }

    std::optional<Json> reportOn(const std::string& topic, size_t from)
    {
        const auto message = bus.waitFor(
            [&](const MqttMessage& m) {
                return m.topic == topic && m.payload.find("evt.log.level_report") != std::string::npos;
            },
            kWait, from);
        if (!message)
            return std::nullopt;
        return Json::parse(message->payload);
    }

    // The line written for the payload, and nothing published on the reply topic for it.
    void expectRefused(const std::string& topic, const std::string& payload, const std::string& line)
    {
        SCOPED_TRACE(payload);
        const size_t lines = daemon.lineCount();
        const size_t sent = bus.count();
        ASSERT_TRUE(bus.publish(topic, payload));
        EXPECT_TRUE(daemon.waitForLine(line, kWait, lines));
        // A get_level sent after it is answered first: nothing was queued for the refused one.
        ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr,
                                                          {{"resp_to", replyTopic}, {"uid", "probe"}})));
        const auto answer = bus.waitForTopic(replyTopic, kWait, sent);
        ASSERT_TRUE(answer);
        EXPECT_EQ(Json::parse(answer->payload)["corid"], "probe");
    }
};

TEST_F(VeskEndpoint, LogLevelIsReadAndSetOverTheBus)
{
    size_t from = bus.count();
    ASSERT_TRUE(bus.publish(tessarinCommands,
                            command("cmd.log.get_level", "null", nullptr, {{"resp_to", replyTopic}, {"uid", "u-1"}})));
    auto report = reportOn(replyTopic, from);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["val"], "debug");
    EXPECT_EQ((*report)["corid"], "u-1");
    EXPECT_EQ((*report)["serv"], "tessarin");
    EXPECT_EQ((*report)["uid"].get<std::string>().size(), 36u);
    EXPECT_EQ((*report)["src"], "tessarin");
    EXPECT_EQ((*report)["val_t"], "string");

    from = bus.count();
    const size_t lines = daemon.lineCount();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.set_level", "string", "warn", {{"uid", "u-2"}})));
    EXPECT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'warn' (was 'debug')", kWait, lines));
    report = reportOn(tessarinEvents, from);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["val"], "warn");
    EXPECT_EQ((*report)["corid"], "u-2");

    // Debug lines are gone now; refusals at error level still show.
    for (const char* name : {"WARN", "warning"}) {
        const size_t before = daemon.lineCount();
        ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.set_level", "string", name)));
        EXPECT_TRUE(daemon.waitForLine(std::string("VESK Tessarin: Got cmd.log.set_level with val=\"") + name +
                                           "\", which is not a supported log level",
                                       kWait, before));
    }
    const size_t before = daemon.lineCount();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.set_level", "string", 3)));
    EXPECT_TRUE(daemon.waitForLine(
        "VESK Tessarin: Got cmd.log.set_level with val=<not a string>, which is not a supported log level", kWait,
        before));
    EXPECT_EQ(daemon.countLines("LogLevel: setting loglevel 'warn' (was 'debug')"), 1u);

    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("SELECT settingValue FROM setting WHERE settingName = 'loglevel'"), "warn");

    // The stored level is the threshold of the next run.
    const size_t restart = daemon.lineCount();
    from = bus.count();
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1", kWait, from));
    from = bus.count();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr)));
    report = reportOn(tessarinEvents, from);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["val"], "warn");
    EXPECT_EQ((*report)["corid"], "");
    EXPECT_FALSE(daemon.waitForLine("VeskHandler: onMqttCommand() topic=" + std::string(tessarinCommands),
                                    std::chrono::milliseconds(200), restart));
}

// A level the database refuses to store is not taken on: the report tells the level still in
// force, which is also the level of the next start.
TEST_F(VeskEndpoint, ALevelThatCannotBeStoredIsNotTakenOn)
{
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(SqliteFile(daemon.databasePath())
                    .exec("CREATE TRIGGER keepLogLevel BEFORE INSERT ON setting WHEN NEW.settingName = 'loglevel' "
                          "AND NEW.settingValue = 'warn' BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    const auto startAgain = [&] {
        const size_t started = bus.count();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1", kWait, started));
    };
    ASSERT_NO_FATAL_FAILURE(startAgain());

    size_t from = bus.count();
    const size_t lines = daemon.lineCount();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.set_level", "string", "warn", {{"uid", "u-3"}})));
    EXPECT_TRUE(daemon.waitForLine("VESK Tessarin: failed to store the log level 'warn'", kWait, lines));
    auto report = reportOn(tessarinEvents, from);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["val"], "debug");
    EXPECT_EQ((*report)["corid"], "u-3");
    EXPECT_EQ(daemon.countLines("LogLevel: setting loglevel 'warn' (was 'debug')"), 0u);

    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(startAgain());
    from = bus.count();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr)));
    report = reportOn(tessarinEvents, from);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["val"], "debug");
}

TEST_F(VeskEndpoint, RefusedCommandsAreLoggedAndDropped)
{
    struct Case {
        std::string topic;
        std::string payload;
        std::string line;
    };
    const Case cases[] = {
        {tessarinCommands, "{not json", "VESK command: dropping {not json - the message is not valid JSON."},
        {tessarinCommands, R"({"serv":"tessarin","type":"cmd.log.get_level","val_t":"null","ver":"2","src":"e2e"})",
         R"(VESK command: dropping {"serv":"tessarin","type":"cmd.log.get_level","val_t":"null","ver":"2","src":"e2e"} - VESK version is unsupported.)"},
        {tessarinCommands, R"({"serv":"tessarin","type":"cmd.log.get_level","val_t":"null","src":"e2e"})",
         "VeskHandler: dicarding command with missing 'ver'"},
        {tessarinCommands, R"({"serv":"tessarin","type":"cmd.log.get_level","val_t":"null","ver":"1","src":""})",
         "VeskHandler: discarding command with missing or empty 'src'"},
        {tessarinCommands, command("cmd.log.get_level", "string", nullptr),
         R"(VESK Tessarin: Got cmd.log.get_level with val_t="string", but val_t="null" is required.)"},
        {tessarinCommands, command("cmd.log.get_level", "null", 0),
         R"(VESK Tessarin: Got cmd.log.get_level with val_t="null", but val=0)"},
        {tessarinCommands, command("cmd.site.sync", "null", nullptr), "VESK Tessarin: command not supported"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.get_report\",\"val_t\":\"null\",\"val\":null,\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Unsupported command: cmd.alarm.get_report"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":{},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got cmd.alarm.mark_cleared with serv=\"states\", but serv=\"device-states\" is required for this command"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"string\",\"val\":{},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got cmd.alarm.mark_cleared with val_t=\"string\", but val_t=\"str_map\" is required for this command"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":[1],\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got command cmd.alarm.mark_cleared with val_t=\"str_map\", but val=[1]"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":{\"device_id\":7,\"addr\":\"a\",\"event\":\"smoke\"},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got command cmd.alarm.mark_cleared, but device_id was not a string"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":{\"device_id\":\"\",\"event\":\"smoke\"},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got command cmd.alarm.mark_cleared, but addr was missing from val"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":{\"device_id\":\"7\",\"addr\":\"a\",\"event\":\"\"},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got command cmd.alarm.mark_cleared, but event was empty"},
        {"pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
         "{\"serv\":\"device-states\",\"type\":\"cmd.alarm.mark_cleared\",\"val_t\":\"str_map\",\"val\":{\"device_id\":\"99x\",\"addr\":\"a\",\"event\":\"smoke\"},\"ver\":\"1\",\"src\":\"e2e\"}",
         "VESK Device States Service: Got command cmd.alarm.mark_cleared with device_id=\"99x\", but that device could not be found"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gw","type":"cmd.test.start","val_t":"object","val":{},"ver":"1","src":"e2e"})",
         R"(VESK Gateway Service: Got cmd.test.start with serv="gw", but serv="gateway" is required for this command)"},
        {"pt:j1/mt:cmd/rt:loc/rn:room/ad:7/sv:sensor_temp/ad:1",
         R"({"serv":"sensor_humid","type":"cmd.sensor.get_report","val_t":"string","val":"","ver":"1","src":"e2e"})",
         "VESK room command: topic and payload serv mismatch"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{},"props":{"test_name":"mdu-internal-e2e"},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with test_name=\"mdu-internal-e2e\", but device_id was missing from val"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":12},"props":{"test_name":"mdu-internal-e2e"},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with test_name=\"mdu-internal-e2e\", but device_id was not a string"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":"12"},"props":{"test_name":"mdu-internal-e2e"},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with test_name=\"mdu-internal-e2e\", but test_run_id was missing from props"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":"12"},"props":{"test_name":"mdu-internal-e2e","test_run_id":5},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with test_name=\"mdu-internal-e2e\", but test_run_id was not a string"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":"99x"},"props":{"test_name":"mdu-internal-e2e","test_run_id":"r"},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with device_id=\"99x\", but that device could not be found"},
        {"pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
         R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":""},"props":{"test_name":"mdu-internal-e2e","test_run_id":"r"},"ver":"1","src":"e2e"})",
         "VESK Gateway Service: Got command cmd.test.start with device_id=\"\", but that device could not be found"},
    };
    for (const Case& c : cases)
        expectRefused(c.topic, c.payload, c.line);
}

TEST_F(VeskEndpoint, OwnCommandsAndUnparsableEventsLeaveNoTrace)
{
    size_t lines = daemon.lineCount();
    size_t from = bus.count();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr, {{"src", "tessarin"}})));
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr, {{"uid", "after"}})));
    const auto answer = bus.waitFor([](const MqttMessage& m) { return m.payload.find("\"after\"") != std::string::npos && m.topic == tessarinEvents; }, kWait, from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(bus.count() - from, 3u); // the two commands and the one answer
    EXPECT_EQ(daemon.countLines("VESK Tessarin: command not supported"), 0u);

    lines = daemon.lineCount();
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0", "{\"type\":"));
    EXPECT_TRUE(daemon.waitForLine(startingWith("VeskHandler: Failed to parse VESK message: "), kWait, lines));
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr)));
    ASSERT_TRUE(daemon.waitForLine("VeskHandler: onMqttCommand() topic=" + std::string(tessarinCommands), kWait, lines));
    EXPECT_EQ(daemon.lines(startingWith("VeskHandler: Failed to parse VESK message: "), lines).size(), 1u);
}

// The line that the daemon writes for a text the parser refuses: the parser's own reason.
std::string refusalLine(const std::string& payload)
{
    try {
        VeskMessage::parse(std::string_view(payload));
    } catch (const std::exception& e) {
        return std::string("VeskHandler: Failed to parse VESK message: ") + e.what();
    }
    return "parsed";
}

// A report of an address no device owns is dropped without a trace; a refused one on such an
// address is logged with the parser's reason, and an inclusion report on a device topic still
// reaches the learn handler.
TEST_F(VeskEndpoint, EventsOfUnknownAddressesAreDroppedUnlessRefusedOrWanted)
{
    const std::string unknown = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:77_0";
    const size_t lines = daemon.lineCount();
    ASSERT_TRUE(bus.publish(unknown, R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float",)"
                                     R"("val":21.5,"props":{"unit":"C"},"tags":[]})"));
    const std::string refused[] = {
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5,"val":22})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5,"tags":[5]})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val":21.5})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":1e999})",
        R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5)",
    };
    for (const std::string& payload : refused) {
        ASSERT_TRUE(bus.publish(unknown, payload));
        EXPECT_TRUE(daemon.waitForLine(refusalLine(payload), kWait, lines)) << payload;
    }
    const std::string report =
        R"({"type":"evt.thing.inclusion_report","serv":"zwave-ad","val_t":"object","val":{"address":"77"}})";
    ASSERT_TRUE(bus.publish(unknown, report));
    EXPECT_TRUE(daemon.waitForLine("LearnHandler: Processing evt.thing.inclusion_report on topic=" + unknown, kWait,
                                   lines));
    EXPECT_EQ(daemon.lines(startingWith("VeskHandler: Failed to parse VESK message: "), lines).size(),
              std::size(refused));
}

// A stored Z-Wave node with a smoke detector and a switch, for the gateway's test command.
class VeskEndpointWithDetector : public VeskEndpoint {
protected:
    static constexpr const char* fireService = "/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:31_0";
    static constexpr const char* switchService = "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:31_0";

    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        const Json report = {
            {"serv", "zwave-ad"},
            {"type", "evt.thing.inclusion_report"},
            {"val_t", "object"},
            {"val",
             {{"address", "31"},
              {"product_hash", "zw_31"},
              {"groups", {"ch_0"}},
              {"services",
               {{{"name", "alarm_fire"}, {"address", fireService}, {"groups", {"ch_0"}}, {"enabled", true},
                 {"props", Json::object()}, {"interfaces", Json::array()}},
                {{"name", "out_bin_switch"}, {"address", switchService}, {"groups", {"ch_0"}}, {"enabled", true},
                 {"props", Json::object()}, {"interfaces", Json::array()}}}}}}};
        {
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "31", report.dump())));
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, thingId, veskGroup) VALUES (1, 'vesk', 1, 'ch_0');"));
        }
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        useLevel("debug");
    }

    static std::string testStart(const Json& topic)
    {
        return Json{{"serv", "gateway"}, {"type", "cmd.test.start"}, {"val_t", "object"},
                    {"val", {{"device_id", "1"}, {"topic", topic}}},
                    {"props", {{"test_name", "mdu-internal-e2e"}, {"test_run_id", "run-1"}}}, {"ver", "1"}, {"src", "e2e"}}
            .dump();
    }
};

// The topic names one of the device's services, and only a fire, heat or gas detector can be tested.
TEST_F(VeskEndpointWithDetector, GatewayTestChecksTheTopicAgainstTheDevicesServices)
{
    const std::string gateway = "pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1";
    const std::string line = "VESK Gateway Service: Got command cmd.test.start with ";
    const std::string fireEvents = std::string("pt:j1/mt:evt") + fireService;
    const std::string otherDevice = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:alarm_fire/ad:99_0";
    const std::string fireCommands = std::string("pt:j1/mt:cmd") + fireService;
    const std::string switchEvents = std::string("pt:j1/mt:evt") + switchService;
    const struct {
        Json topic;
        std::string line;
    } refused[] = {
        {5, line + "test_name=\"mdu-internal-e2e\", but val.topic was not a string"},
        {otherDevice, line + "val.topic=\"" + otherDevice + "\", but device with id=1 does not have service with that topic"},
        {fireCommands, line + "val.topic=\"" + fireCommands + "\", but device with id=1 does not have service with that topic"},
        {switchEvents, line + "val.topic=\"" + switchEvents + "\", but the service with that topic does not affect the Fire Alarm service"},
    };
    for (const auto& c : refused)
        expectRefused(gateway, testStart(c.topic), c.line);

    // The detector's own topic, an empty one and none pass these checks.
    const size_t lines = daemon.lineCount();
    for (const Json& topic : {Json(fireEvents), Json(""), Json()})
        expectRefused(gateway, testStart(topic), "VeskHandler: onMqttCommand() topic=" + gateway);
    EXPECT_EQ(daemon.lines(containing(line), lines), std::vector<std::string>{});
}

TEST_F(VeskEndpoint, MalformedInputNeverEndsTheProcess)
{
    const std::string huge(200000, '[');
    const char* topics[] = {
        tessarinCommands,
        "pt:j1/mt:cmd/rt:app/rn:device-states/ad:1",
        "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0180AB12",
        "pt:j1/mt:cmd/rt:loc/rn:room/ad:99999999999999999999/sv:thermostat/ad:1",
        "pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1",
        "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1",
        "pt:j1/mt:evt/rt:ad/rn:zw/ad:1",
        "pt:j1/mt:evt/rt:app/rn:other/ad:1",
    };
    const std::string payloads[] = {
        "",
        "null",
        "\xff\xfe",
        huge,
        std::string("{\"serv\":\"x\0y\",\"type\":\"t\"}", 25),
        R"({"serv":"gateway","type":"cmd.test.start","val_t":"object","val":{"device_id":12},"props":"x","ver":"1","src":"e2e"})",
        R"({"serv":"thermostat","type":"cmd.setpoint.set","val_t":"str_map","val":{"type":"heat","temp":"1e999"},"ver":"1","src":"e2e"})",
        R"({"serv":"device-states","type":"cmd.alarm.mark_cleared","val_t":"str_map","val":{"device_id":"-9223372036854775809","addr":"a","event":"e"},"ver":"1","src":"e2e"})",
        R"({"type":"evt.adapter.states_report","serv":"zwave-ad","val_t":"str_map","val":[1,{"a":1e400}]})",
        R"({"type":"evt.state.report","serv":"zwave-ad","val_t":"string","val":{"adapter_state":7}})",
        R"({"type":"evt.x","serv":"s","val_t":"int","val":1e300,"tags":[[[]]],"props":{"a":"b"}})",
        "{\"serv\":\"" + std::string(70000, 'x') + "\",\"type\":\"t\",\"val_t\":\"v\",\"ver\":\"1\",\"src\":\"e2e\"}",
    };
    for (const char* topic : topics) {
        for (const std::string& payload : payloads)
            ASSERT_TRUE(bus.publish(topic, payload));
    }
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(tessarinCommands, command("cmd.log.get_level", "null", nullptr, {{"uid", "alive"}})));
    EXPECT_TRUE(bus.waitFor([](const MqttMessage& m) { return m.payload.find("\"alive\"") != std::string::npos && m.topic == tessarinEvents; },
                            kWait, from));
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.stop(), 0);
}


// Rooms 7 and 2^24 + 1, put into the database the daemon made on its first start.
class VeskRooms : public VeskEndpoint {
protected:
    void SetUp() override
    {
        VeskEndpoint::SetUp();
        ASSERT_EQ(daemon.stop(), 0);
        {
            SqliteFile db(daemon.databasePath());
            ASSERT_TRUE(db.exec("INSERT INTO room(roomId, roomType, outside) VALUES (7, 'living', 0), (16777217, 'kitchen', 0);"));
        }
        const size_t before = bus.count();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1", kWait, before));
        useLevel("debug");
    }

    static std::string roomTopic(const std::string& kind, const std::string& room, const char* service)
    {
        return "pt:j1/mt:" + kind + "/rt:loc/rn:room/ad:" + room + "/sv:" + service + "/ad:1";
    }

    static std::string roomCommand(const char* service, const char* type, const char* valType, const Json& val,
                                   const Json& extra = Json::object())
    {
        Json message = {{"type", type}, {"serv", service}, {"val_t", valType}, {"val", val}, {"src", "e2e"}, {"ver", "1"}};
        message.update(extra);
        return message.dump();
    }

    std::optional<Json> eventOn(const std::string& topic, size_t from)
    {
        const auto message = bus.waitForTopic(topic, kWait, from);
        if (!message)
            return std::nullopt;
        return Json::parse(message->payload);
    }
};

TEST_F(VeskRooms, SetpointIsSetAndReported)
{
    const std::string commands = roomTopic("cmd", "7", "thermostat");
    const std::string events = roomTopic("evt", "7", "thermostat");
    size_t from = bus.count();
    ASSERT_TRUE(bus.publish(commands, roomCommand("thermostat", "cmd.setpoint.set", "str_map",
                                                  {{"type", "heat"}, {"temp", "21.5"}}, {{"uid", "set-1"}})));
    auto event = eventOn(events, from);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["type"], "evt.setpoint.report");
    EXPECT_EQ((*event)["val_t"], "str_map");
    EXPECT_EQ((*event)["val"], (Json{{"type", "heat"}, {"unit", "C"}, {"temp", "21.5"}}));
    EXPECT_EQ((*event)["corid"], "");
    EXPECT_EQ((*event)["tags"], Json::array());

    from = bus.count();
    ASSERT_TRUE(bus.publish(commands, roomCommand("thermostat", "cmd.setpoint.get_report", "string", "heat",
                                                  {{"uid", "get-1"}, {"resp_to", replyTopic}})));
    event = eventOn(replyTopic, from);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["corid"], "get-1");
    EXPECT_EQ((*event)["val"]["temp"], "21.5");

    from = bus.count();
    ASSERT_TRUE(bus.publish(commands, roomCommand("thermostat", "cmd.setpoint.get_report", "string", "heat", {{"uid", "get-2"}})));
    event = eventOn(events, from);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["corid"], "get-2");

    // Ids beyond 2^24 are found too.
    from = bus.count();
    ASSERT_TRUE(bus.publish(roomTopic("cmd", "16777217", "thermostat"),
                            roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"unit", "C"}, {"temp", "5"}})));
    event = eventOn(roomTopic("evt", "16777217", "thermostat"), from);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["val"]["temp"], "5");

    EXPECT_EQ(daemon.stop(), 0);
    SqliteFile db(daemon.databasePath());
    EXPECT_EQ(db.scalar("SELECT propertyValue FROM roomproperty WHERE roomId = 7 AND propertyName = 'heatingDesired'"),
              "21.5");
}

TEST_F(VeskRooms, RefusedRoomCommandsAreLoggedAndUnanswered)
{
    struct Case {
        std::string room;
        const char* service;
        std::string payload;
        const char* line;
    };
    const Json heat = {{"type", "heat"}, {"temp", "21"}};
    const Case cases[] = {
        {"7", "sensor_co2", roomCommand("sensor_co2", "cmd.sensor.get_report", "string", ""), "service not supported by rooms"},
        {"7", "sensor_temp", roomCommand("sensor_humid", "cmd.sensor.get_report", "string", ""), "topic and payload serv mismatch"},
        {"007", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", heat), "room not found"},
        {"-0", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", heat), "room not found"},
        {"8", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", heat), "room not found"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.remove", "str_map", heat), "command not supported"},
        {"7", "sensor_contact", roomCommand("sensor_contact", "cmd.presence.get_report", "null", nullptr), "command not supported"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "string", heat), "unexpected val_t, expected str_map"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", "21"), "val is not an object"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "cool"}, {"temp", "21"}}), "setpoint type not supported"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"unit", "F"}, {"temp", "70"}}), "setpoint unit not supported"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", "21 "}}), "invalid temperature"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", 21}}), "invalid temperature"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", "4.99"}}), "temp too low"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", "50.01"}}), "temp too high"},
        {"7", "thermostat", roomCommand("thermostat", "cmd.setpoint.get_report", "string", "cool"), "setpoint type not supported"},
        {"7", "sensor_humid", roomCommand("sensor_humid", "cmd.sensor.get_report", "string", "C"), "unit not supported"},
        {"7", "sensor_humid", roomCommand("sensor_humid", "cmd.sensor.get_report", "string", 1), "val is not a string"},
        {"7", "sensor_presence", roomCommand("sensor_presence", "cmd.presence.get_report", "null", 0), "val must be null"},
        {"7", "sensor_presence", roomCommand("sensor_presence", "cmd.presence.get_report", "string", nullptr), "unexpected val_t, expected null"},
    };
    for (const Case& c : cases)
        expectRefused(roomTopic("cmd", c.room, c.service), c.payload, std::string("VESK room command: ") + c.line);
    for (const MqttMessage& m : bus.messages())
        EXPECT_EQ(m.topic.rfind("pt:j1/mt:evt/rt:loc/", 0), std::string::npos) << m.topic;

    // A room without a temperature answers no report request; the setpoint's leading blank
    // is read, and a value not a number is dropped without a line.
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(roomTopic("cmd", "7", "sensor_temp"), roomCommand("sensor_temp", "cmd.sensor.get_report", "string", "C")));
    ASSERT_TRUE(bus.publish(roomTopic("cmd", "7", "alarm_fire"), roomCommand("alarm_fire", "cmd.alarm.get_report", "bool", 3)));
    ASSERT_TRUE(bus.publish(roomTopic("cmd", "7", "thermostat"), roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", "nan"}})));
    ASSERT_TRUE(bus.publish(roomTopic("cmd", "7", "thermostat"), roomCommand("thermostat", "cmd.setpoint.set", "str_map", {{"type", "heat"}, {"temp", " 22"}})));
    const auto event = eventOn(roomTopic("evt", "7", "thermostat"), from);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["val"]["temp"], "22");
    // Besides the setpoint event, only the room's change notification to the apps goes out.
    const std::vector<MqttMessage> messages = bus.messages();
    for (size_t i = from; i < messages.size(); ++i) {
        const std::string& topic = messages[i].topic;
        EXPECT_TRUE(topic.rfind("pt:j1/mt:cmd/", 0) == 0 || topic == roomTopic("evt", "7", "thermostat")
                    || topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1")
            << topic;
    }
}

} // namespace
} // namespace e2e
