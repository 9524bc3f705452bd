// A shortcut run over Vesk devices seeded in the database: the commands leave on the bus in the
// plan's order, and what could not be commanded is reported once.
#include "harness/Harness.h"
#include "harness/ZwaveNode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace e2e {
namespace {

using nlohmann::json;

// Device n is the device of group ch_(n-1).
json inclusionReport()
{
    return zwaveInclusionReport(
        "Scene Kit", {"ch_0", "ch_1", "ch_2", "ch_3", "ch_4", "ch_5", "ch_6"},
        {zwaveService("out_lvl_switch", 0), zwaveService("out_bin_switch", 1), zwaveService("out_bin_switch", 2),
         zwaveService("out_bin_switch", 3), zwaveService("color_ctrl", 4, {{"sup_components", {"red", "green", "blue"}}}),
         zwaveService("out_bin_switch", 5), zwaveService("sensor_temp", 6, {{"sup_units", {"C"}}})});
}

class SceneOrderTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec(storedZwaveThing(1, "12", inclusionReport().dump())));
            ASSERT_TRUE(database.exec(
                "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                "(1, 'vesk', 'lighting', NULL, 1, 'ch_0'), (2, 'vesk', NULL, NULL, 1, 'ch_1'), "
                "(3, 'vesk', NULL, NULL, 1, 'ch_2'), (4, 'vesk', NULL, NULL, 1, 'ch_3'), "
                "(5, 'vesk', NULL, NULL, 1, 'ch_4'), (6, 'vesk', 'heating', 1, 1, 'ch_5'), "
                "(7, 'vesk', NULL, 1, 1, 'ch_6'), (8, 'HL-RETIRED', 'lighting', NULL, NULL, NULL);"
                "INSERT INTO macro (macroId) VALUES (100);"
                "INSERT INTO shortcut (shortcutId, macroId) VALUES (7, 100);"
                "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES (100, 1, '{\"heating\":{\"desired\":18}}');"
                "INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES "
                "(100, 1, '{\"dimValue\":40}'), (100, 2, '{\"power\":\"on\"}'), (100, 3, '{\"power\":\"on\"}'), "
                "(100, 5, '{\"color\":[0,0,10,20,30]}'), "
                "(100, 8, '{\"power\":\"on\"}');"));
        }
        ASSERT_NO_FATAL_FAILURE(startDaemon());
    }

    void publish(const std::string& serviceName, int group, const json& message)
    {
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + zwaveServiceAddress(serviceName, group), message.dump()));
    }

    // Waits for the notification of device `id` whose JSON has the value at the pointer.
    bool deviceShows(int id, const char* pointer, const json& value, size_t from)
    {
        return app
            .waitFor([&](const json& f) {
                return field(f, "/msg/type") == "notify" && field(f, "/msg/data/component") == "device" &&
                       field(f, "/msg/data/id") == id && field(f, (std::string("/msg/data/param") + pointer).c_str()) == value;
            }, kWait, from)
            .has_value();
    }

};

// Device 2 reports on; 1 and 3 have not reported; the room (18.5 degrees, target 23) switched its
// heater 6 on, which it then reports. The shortcut dims 1, switches 2 and 3 on, colours 5,
// switches 8 (which has no driver) and lowers the room's target, which switches the heater off;
// device 4 is not in it.
// (Devices with a problem come last; flagging one takes the retries a minute, so the plan's
// own test shows that.)
TEST_F(SceneOrderTest, ShortcutCommandsLeaveInPlanOrderAndFailuresAreReportedOnce)
{
    size_t from = app.count();
    const size_t heaterFrom = bus.count();
    publish("out_bin_switch", 1, serviceReport("out_bin_switch", "evt.binary.report", "bool", true));
    publish("sensor_temp", 6, serviceReport("sensor_temp", "evt.sensor.report", "float", 18.5, {{"unit", "C"}}));
    ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd" + zwaveServiceAddress("out_bin_switch", 5), kWait, heaterFrom));
    publish("out_bin_switch", 5, serviceReport("out_bin_switch", "evt.binary.report", "bool", true));
    ASSERT_TRUE(deviceShows(6, "/param/power", "on", from));
    ASSERT_TRUE(deviceShows(2, "/param/power", "on", from));

    json run = {{"cmd", "set"}, {"component", "shortcut"}, {"id", 7}, {"param", nullptr}, {"requestId", "run-1"}};
    from = app.count();
    const size_t busFrom = bus.count();
    EXPECT_EQ(answer(run)["success"], true);
    const auto isError = [](const json& frame) { return field(frame, "/msg/data/component") == "error"; };
    const std::optional<json> error = app.waitFor(isError, kWait, from);
    ASSERT_TRUE(error);
    EXPECT_EQ(field(*error, "/msg/data/param"),
              (json{{"what", "apply action object"},
                    {"request", {{"src", "app"}, {"cmd", "set"}, {"component", "shortcut"}, {"requestId", "run-1"}}},
                    {"devices", {8}}}));

    // The error notification also goes onto the bus after the run's commands, through the same
    // outbox: once it is there, so are they. A re-send may come before the run.
    const std::optional<MqttMessage> busError = bus.waitFor(
        [](const MqttMessage& m) {
            return m.topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1" &&
                   m.payload.find("\"component\":\"error\"") != std::string::npos;
        },
        kWait, busFrom);
    ASSERT_TRUE(busError);
    const std::string first = "pt:j1/mt:cmd" + zwaveServiceAddress("out_bin_switch", 2);
    std::vector<std::string> sent;
    const std::vector<MqttMessage> messages = bus.messages();
    for (size_t i = busFrom; i < messages.size(); ++i) {
        if (messages[i].topic == busError->topic && messages[i].payload == busError->payload) break;
        if (messages[i].topic.rfind("pt:j1/mt:cmd/rt:dev/", 0) != 0) continue;
        if (sent.empty() && messages[i].topic != first) continue;
        const json payload = json::parse(messages[i].payload);
        sent.push_back(messages[i].topic.substr(std::string("pt:j1/mt:cmd").size()) + " " +
                       payload["type"].get<std::string>() + " " + payload["val"].dump());
    }
    EXPECT_EQ(sent, (std::vector<std::string>{
                        // Without a problem, not yet as wanted: switch, dim, heating.
                        zwaveServiceAddress("out_bin_switch", 2) + " cmd.binary.set true",
                        zwaveServiceAddress("out_lvl_switch", 0) + " cmd.lvl.set 40",
                        zwaveServiceAddress("out_bin_switch", 5) + " cmd.binary.set false",
                        // Without a problem, already as wanted, then the other settings.
                        zwaveServiceAddress("out_bin_switch", 1) + " cmd.binary.set true",
                        zwaveServiceAddress("color_ctrl", 4) + " cmd.color.set {\"blue\":30,\"green\":20,\"red\":10}",
                    }));
    app.expectSingleResponses();
}

} // namespace
} // namespace e2e
