// The dimmer actuator through the daemon: a module on a pseudo-terminal plays the gateway and
// a scripted dimmer that answers the hub's telegrams; the app teaches it in, the bus commands
// it and shows its events, the database file keeps its level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ActuatorFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t dimmer = 0x0199BB07u;
const std::string levelTopic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199BB07";
const std::string commandTopic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199BB07";

class DimmerE2eTest : public ActuatorFixture {
protected:
    void status(std::uint8_t level, std::uint8_t db0 = 0x09) { module.injectTelegram(0xA5, {0x02, level, 0x00, db0}, dimmer); }
};

TEST_F(DimmerE2eTest, TaughtInCommandedAndReported)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FUD61"}}}};
    ASSERT_TRUE(app.submit(add));
    const json requestId = add["requestId"];
    // The cycle: a plain teach-in, the profile's teach-in, then dim to 45, which the dimmer answers.
    std::size_t from = expectFrame(fourBsFromOffsetOne({0x02, 0x00, 0x00, 0x00}), 0, "plain teach-in");
    from = expectFrame(fourBsFromOffsetOne({0xE0, 0x40, 0x0D, 0x80}), from, "profile teach-in");
    from = expectFrame(fourBsFromOffsetOne({0x02, 0x2D, 0x01, 0x09}), from, "dim to 45");
    status(0x2D);
    from = expectFrame(fourBsFromOffsetOne({0x02, 0x2D, 0x01, 0x09}), from, "dim to 45 again");
    status(0x2D);
    EXPECT_TRUE(app.waitFor([&](const json& frame) {
        return field(frame, "/msg/data/requestId") == requestId && field(frame, "/msg/data/param/step") == 1;
    }));
    expectFrame(fourBsFromOffsetOne({0x02, 0x00, 0x01, 0x08}), from, "off");
    status(0x00, 0x08);
    const std::optional<json> done = app.waitForResponse(requestId);
    ASSERT_TRUE(done);
    ASSERT_EQ(field(*done, "/msg/data/success"), true) << done->dump();
    const std::int64_t id = field(*done, "/msg/data/param/id").get<std::int64_t>();

    const std::size_t events = bus.count();
    from = module.frameCount();
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.set", "int", 50));
    from = expectFrame(fourBsFromOffsetOne({0x02, 0x32, 0x00, 0x09}), from, "dim to 50");
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.set", "float", 60));
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.binary.set", "bool", false));
    from = expectFrame(fourBsFromOffsetOne({0x02, 0x32, 0x01, 0x08}), from, "off at 50");
    EXPECT_EQ(module.waitForFrame(fourBsFromOffsetOne({0x02, 0x3C, 0x00, 0x09}), 0, std::chrono::milliseconds(0)), -1);

    status(0x32);
    EXPECT_TRUE(event(levelTopic, 50, events, "evt.lvl.report"));
    status(0x00, 0x08);
    EXPECT_TRUE(event(levelTopic, false, events, "evt.binary.report"));
    // On at an unknown level.
    module.injectTelegram(0xF6, {0x70}, dimmer);
    EXPECT_TRUE(event(levelTopic, true, events, "evt.binary.report"));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "dimValue"), "-1");
    EXPECT_EQ(stored(id, "power"), "on");

    // Switched on after a restart from that unknown level, it asks for level 1, not 255.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    from = module.frameCount();
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.binary.set", "bool", true));
    expectFrame(fourBsFromOffsetOne({0x02, 0x01, 0x01, 0x09}), from, "on at level 1");
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace e2e
