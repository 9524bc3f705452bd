// A room with Vesk devices seeded in the database: its values follow the adapter's reports,
// its heating switches its heater by the rules, and its motion light switches its light.
#include "harness/Harness.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {
namespace {

using nlohmann::json;

std::string serviceAddress(const std::string& name, int group) { return zwaveServiceAddress(name, group); }

// One node: a temperature and presence sensor (ch_0), a heater switch (ch_1), a light switch (ch_2).
json inclusionReport()
{
    // Both switches are the same service and differ in their group alone. The groups ch_0 to ch_2
    // must match the veskGroup values of the devices seeded in SetUp.
    return zwaveInclusionReport("Room Kit", {"ch_0", "ch_1", "ch_2"},
                                {zwaveService("sensor_temp", 0, {{"sup_units", {"C"}}}),
                                 zwaveService("sensor_presence", 0), zwaveService("out_bin_switch", 1),
                                 zwaveService("out_bin_switch", 2)});
}

json report(const std::string& serv, const std::string& type, const std::string& valueType, json value,
            json props = json::object())
{
    return {{"serv", serv}, {"type", type}, {"val_t", valueType}, {"val", value}, {"props", props}, {"tags", nullptr}};
}

bool isSwitchCommand(const MqttMessage& message, int group, bool on)
{
    // The group is part of the address, which is what tells a command to the heater (1) from one
    // to the light (2).
    if (message.topic != "pt:j1/mt:cmd" + serviceAddress("out_bin_switch", group)) return false;
    // Parsing without exceptions turns a malformed payload into a discarded value, so it counts as
    // no match and does not throw inside the wait.
    const json payload = json::parse(message.payload, nullptr, false);
    // The default is the opposite of the wanted state, so a command without "val" cannot match:
    // for on = true it reads as false.
    return !payload.is_discarded() && payload.value("type", "") == "cmd.binary.set" && payload.value("val", !on) == on;
}

// Each test publishes device reports as the adapter would and watches two outputs: change
// notifications at the app client and switch commands on the bus.
class RoomVeskTest : public AppFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // The rows go in before startDaemon, so the daemon finds the room's devices at its start.
        // The funct column gives the two like switches their roles: device 2 heats and device 3
        // lights.
        ASSERT_NO_FATAL_FAILURE(seedDatabase(storedZwaveThing(1, "12", inclusionReport().dump(), 1) +
                                             "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                             "VALUES (1, 'vesk', NULL, 1, 1, 'ch_0'), (2, 'vesk', 'heating', 1, 1, "
                                             "'ch_1'), (3, 'vesk', 'lighting', 1, 1, 'ch_2');"));
        startDaemon();
    }

    // The result is the room object, which has a "param" member of its own. That is why the tests
    // read room()["param"]["heating"].
    json room() { return answer({{"cmd", "get"}, {"component", "room"}, {"id", 1}})["param"]; }

    void publish(const std::string& serviceName, int group, const json& message)
    {
        ASSERT_TRUE(bus.publish("pt:j1/mt:evt" + serviceAddress(serviceName, group), message.dump()));
    }

    // The first room notification after `from` whose changes hold the path.
    std::optional<json> roomChange(const char* pointer, size_t from)
    {
        return app.waitFor(
            [&](const json& frame) {
                // A change whose value is null is passed over, so this cannot be used to wait for
                // a value being cleared.
                return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/component") == "room"
                    && !field(frame, (std::string("/msg/data/changes") + pointer).c_str()).is_null();
            },
            kWait, from);
    }

    // Take `from` before the action that should cause the command. Taken afterwards, it could lie
    // past a quick command, and the wait would then fail.
    bool switched(int group, bool on, size_t from)
    {
        return bus.waitFor([&](const MqttMessage& m) { return isSwitchCommand(m, group, on); }, kWait, from)
            .has_value();
    }

};

// One temperature serves both directions: 19.5 is below the first target of 23, so the heater goes
// on, and above the new target of 18, so it goes off without a further report.
TEST_F(RoomVeskTest, ReportsMoveTheRoomAndItsHeatingSwitchesTheHeater)
{
    const json before = room();
    EXPECT_EQ(before["param"]["sensors"], json({"temperature", "presence"}));
    EXPECT_EQ(before["param"]["heating"]["actuator"], true);
    // The sensor is known from the database, but it has no value until its first report.
    EXPECT_EQ(before["param"]["heating"]["temperature"], nullptr);

    size_t appFrom = app.count();
    size_t busFrom = bus.count();
    publish("sensor_temp", 0, report("sensor_temp", "evt.sensor.report", "float", 19.5, {{"unit", "C"}}));
    const auto change = roomChange("/heating/temperature", appFrom);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(field(*change, "/msg/data/changes/heating/temperature"), 19.5);
    EXPECT_EQ(field(*change, "/msg/data/changes/heating/power"), "on");
    // The room publishes the value again under its own address, apart from the device's report
    // that caused it.
    const auto event = bus.waitForTopic("pt:j1/mt:evt/rt:loc/rn:room/ad:1/sv:sensor_temp/ad:1", kWait, busFrom);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(json::parse(event->payload)["val"], 19.5);
    EXPECT_TRUE(switched(1, true, busFrom)) << "the room is below its target of 23";

    // A fresh mark keeps an off command sent before this request from satisfying the wait.
    busFrom = bus.count();
    EXPECT_TRUE(answer({{"cmd", "set"}, {"component", "room"}, {"id", 1}, {"param", {{"heating", {{"desired", 18}}}}}})
                    .value("success", false));
    EXPECT_TRUE(switched(1, false, busFrom));

    // The restart drops what was held in memory, so the 18 read afterwards must have been stored.
    EXPECT_EQ(daemon.stop(), 0);
    startDaemon();
    EXPECT_EQ(room()["param"]["heating"]["desired"], 18.0);
}

TEST_F(RoomVeskTest, MotionLightSwitchesTheLightOnAndOffAfterItsTimeout)
{
    // The edit names the timeout alone, and the light must follow motion without "enabled" or
    // "devices" being given. The timeout has to stay shorter than kWait, or the wait for the off
    // command ends too early.
    ASSERT_TRUE(answer({{"cmd", "edit"},
                      {"component", "room"},
                      {"id", 1},
                      {"param", {{"triggers", {{"motionLight", {{"all", {{"timeout", 500}}}}}}}}}})
                    .value("success", false));
    size_t busFrom = bus.count();
    publish("sensor_presence", 0, report("sensor_presence", "evt.presence.report", "bool", true));
    EXPECT_TRUE(switched(2, true, busFrom));
    // The mark is moved once the on command has been seen and before absence is reported, so the
    // off command found belongs to this report.
    busFrom = bus.count();
    publish("sensor_presence", 0, report("sensor_presence", "evt.presence.report", "bool", false));
    EXPECT_TRUE(switched(2, false, busFrom));
}

} // namespace
} // namespace e2e
