// The dimmer actuator through the daemon: a module on a pseudo-terminal plays the gateway and
// a scripted dimmer that answers the hub's telegrams; the app teaches it in, the bus commands
// it and shows its events, the database file keeps its level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "harness/Harness.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t dimmer = 0x0199BB07u;
const std::string levelTopic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199BB07";
const std::string commandTopic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199BB07";

// A 4BS telegram of the hub from the sender ID base + 1 with the four data bytes.
auto fromHub(Bytes data)
{
    return [data](const Bytes& frame) {
        Bytes expected{0xA5};
        expected.insert(expected.end(), data.begin(), data.end());
        expected.insert(expected.end(), {0xFF, 0x80, 0x00, 0x01, 0x00});
        return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 && EnOceanModule::dataOf(frame) == expected;
    };
}

std::string command(const char* type, const char* valueType, const json& value)
{
    return json{{"serv", "out_lvl_switch"}, {"type", type}, {"val_t", valueType}, {"val", value},
                {"props", json::object()}, {"tags", json::array()}, {"src", "app"}, {"ver", "1"}}
        .dump();
}

class DimmerE2eTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000."));
    }

    // Waits for the hub's telegram after the first `from` frames; the index after it.
    template <typename Match>
    std::size_t expectFrame(Match match, std::size_t from, const char* what)
    {
        const int at = module.waitForFrame(match, from);
        EXPECT_GE(at, 0) << what;
        return std::size_t(at + 1);
    }

    void status(std::uint8_t level, std::uint8_t db0 = 0x09) { module.injectTelegram(0xA5, {0x02, level, 0x00, db0}, dimmer); }

    std::optional<MqttMessage> event(const char* type, const json& value, std::size_t from)
    {
        return bus.waitFor(
            [&](const MqttMessage& message) {
                const json payload = json::parse(message.payload, nullptr, false);
                return message.topic == levelTopic && payload.value("type", "") == type && payload.value("val", json()) == value;
            },
            kWait, from);
    }

    std::optional<std::string> stored(std::int64_t id, const char* property)
    {
        return SqliteFile(daemon.databasePath())
            .scalar("SELECT propertyValue FROM deviceproperty WHERE deviceId = " + std::to_string(id) +
                    " AND propertyName = '" + property + "';");
    }

    EnOceanModule module;
};

TEST_F(DimmerE2eTest, TaughtInCommandedAndReported)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FUD61"}}}};
    ASSERT_TRUE(app.submit(add));
    const json requestId = add["requestId"];
    // The cycle: a plain teach-in, the profile's teach-in, then dim to 45, which the dimmer answers.
    std::size_t from = expectFrame(fromHub({0x02, 0x00, 0x00, 0x00}), 0, "plain teach-in");
    from = expectFrame(fromHub({0xE0, 0x40, 0x0D, 0x80}), from, "profile teach-in");
    from = expectFrame(fromHub({0x02, 0x2D, 0x01, 0x09}), from, "dim to 45");
    status(0x2D);
    from = expectFrame(fromHub({0x02, 0x2D, 0x01, 0x09}), from, "dim to 45 again");
    status(0x2D);
    EXPECT_TRUE(app.waitFor([&](const json& frame) {
        return field(frame, "/msg/data/requestId") == requestId && field(frame, "/msg/data/param/step") == 1;
    }));
    expectFrame(fromHub({0x02, 0x00, 0x01, 0x08}), from, "off");
    status(0x00, 0x08);
    const std::optional<json> done = app.waitForResponse(requestId);
    ASSERT_TRUE(done);
    ASSERT_EQ(field(*done, "/msg/data/success"), true) << done->dump();
    const std::int64_t id = field(*done, "/msg/data/param/id").get<std::int64_t>();

    const std::size_t events = bus.count();
    from = module.frameCount();
    bus.publish(commandTopic, command("cmd.lvl.set", "int", 50));
    from = expectFrame(fromHub({0x02, 0x32, 0x00, 0x09}), from, "dim to 50");
    bus.publish(commandTopic, command("cmd.lvl.set", "float", 60));
    bus.publish(commandTopic, command("cmd.binary.set", "bool", false));
    from = expectFrame(fromHub({0x02, 0x32, 0x01, 0x08}), from, "off at 50");
    EXPECT_EQ(module.waitForFrame(fromHub({0x02, 0x3C, 0x00, 0x09}), 0, std::chrono::milliseconds(0)), -1);

    status(0x32);
    EXPECT_TRUE(event("evt.lvl.report", 50, events));
    status(0x00, 0x08);
    EXPECT_TRUE(event("evt.binary.report", false, events));
    // On at an unknown level.
    module.injectTelegram(0xF6, {0x70}, dimmer);
    EXPECT_TRUE(event("evt.binary.report", true, events));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "dimValue"), "-1");
    EXPECT_EQ(stored(id, "power"), "on");

    // Switched on after a restart from that unknown level, it asks for level 1, not 255.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    from = module.frameCount();
    bus.publish(commandTopic, command("cmd.binary.set", "bool", true));
    expectFrame(fromHub({0x02, 0x01, 0x01, 0x09}), from, "on at level 1");
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace e2e
