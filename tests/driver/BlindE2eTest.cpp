// The blind actuator through the daemon: a module on a pseudo-terminal plays the gateway and
// a scripted blind that reports its starts, ends and travel times; the bus commands it and
// shows its level, the database file keeps its position.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ActuatorFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t blind = 0x0199DD0Bu;
const std::string levelTopic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199DD0B";
const std::string commandTopic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:0199DD0B";

using BlindE2eTest = ActuatorFixture;

TEST_F(BlindE2eTest, MovesToItsTargetsThroughItsReports)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSB61"}}}};
    ASSERT_TRUE(app.submit(add));
    const json requestId = add["requestId"];
    std::size_t from = expectFrame(fourBsFromOffsetOne({0xFF, 0xF8, 0x0D, 0x80}), 0, "teach-in");
    from = expectFrame(fourBsFromOffsetOne({0x00, 0x00, 0x02, 0x08}), from, "run down");
    module.injectTelegram(0xF6, {0x02}, blind);
    const std::optional<json> done = app.waitForResponse(requestId);
    ASSERT_TRUE(done);
    ASSERT_EQ(field(*done, "/msg/data/success"), true) << done->dump();
    const std::int64_t id = field(*done, "/msg/data/param/id").get<std::int64_t>();
    // The run-down answer was the blind's start report: it moves down on its own, to the bottom.
    std::size_t events = bus.count();
    module.injectTelegram(0xF6, {0x50}, blind);
    EXPECT_TRUE(event(levelTopic, 0, events));

    // To 40 %: a 12 s run up; while it starts, a new target of 10 % stops it, and the travel
    // time it reports leads to a run back down from the corrected position.
    from = module.frameCount();
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.set", "int", 40));
    from = expectFrame(fourBsFromOffsetOne({0x00, 0x0C, 0x01, 0x08}), from, "12 s up");
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.set", "int", 10));
    from = expectFrame(fourBsFromOffsetOne({0x00, 0x00, 0x00, 0x08}), from, "stop");
    module.injectTelegram(0xA5, {0x00, 0x3C, 0x01, 0x08}, blind); // ran 6 s
    from = expectFrame(fourBsFromOffsetOne({0x00, 0x03, 0x02, 0x08}), from, "3 s down");
    module.injectTelegram(0xF6, {0x02}, blind);
    events = bus.count();
    module.injectTelegram(0xA5, {0x00, 0x1E, 0x02, 0x08}, blind); // ran 3 s
    EXPECT_TRUE(event(levelTopic, 10, events));

    // A stop request at rest sends one stop; an outside move to the top ends at 100 %.
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.stop", "null", nullptr));
    expectFrame(fourBsFromOffsetOne({0x00, 0x00, 0x00, 0x08}), from, "stop at rest");
    events = bus.count();
    module.injectTelegram(0xF6, {0x01}, blind);
    module.injectTelegram(0xF6, {0x70}, blind);
    EXPECT_TRUE(event(levelTopic, 100, events));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "msCurrentFromBottom"), "30000");

    // After a restart at rest it starts from the stored position: to 50 % is 15 s down.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    from = module.frameCount();
    bus.publish(commandTopic, busCommand("out_lvl_switch", "cmd.lvl.set", "int", 50));
    expectFrame(fourBsFromOffsetOne({0x00, 0x0F, 0x02, 0x08}), from, "15 s down");
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace e2e
