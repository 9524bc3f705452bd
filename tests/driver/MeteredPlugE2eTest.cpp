// The metered plug through the daemon: a module on a pseudo-terminal plays the gateway and a
// scripted plug that starts its teach-in and confirms the hub's answer; the bus commands it
// and shows its events, the database file keeps its state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "RadioFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t plug = 0x0199CC09u;
const std::string switchTopic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0199CC09";
const std::string meterTopic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:meter_elec/ad:0199CC09";

// A telegram of the hub from its shared sender ID (base + 0) to the plug.
auto toPlug(Bytes data)
{
    return [data](const Bytes& frame) {
        Bytes expected = data;
        expected.insert(expected.end(), {0xFF, 0x80, 0x00, 0x00, 0x00});
        const Bytes optional(frame.end() - 8, frame.end() - 1);
        return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 && EnOceanModule::dataOf(frame) == expected &&
               optional == Bytes{0x03, 0x01, 0x99, 0xCC, 0x09, 0xFF, 0x00};
    };
}

using MeteredPlugE2eTest = RadioFixture;

TEST_F(MeteredPlugE2eTest, TaughtInByItsQuerySwitchedAndReported)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "PSC234"}}}};
    ASSERT_TRUE(app.submit(add));
    const json requestId = add["requestId"];
    const auto first = app.waitFor([&](const json& frame) { return field(frame, "/msg/data/requestId") == requestId; });
    ASSERT_TRUE(first);
    const std::int64_t id = field(*first, "/msg/data/param/id").get<std::int64_t>();

    // A data telegram is no query; the UTE query is answered, then the plug is polled.
    module.injectTelegram(fourBs, {0x48, 0x08, 0x46, 0x88}, plug);
    module.injectTelegram(0xD4, {0xA0, 0x01, 0x12, 0x00, 0x09, 0x01, 0xD2}, plug);
    std::size_t from = expectFrame(toPlug({0xD4, 0x91, 0x01, 0x12, 0x00, 0x09, 0x01, 0xD2}), 0, "UTE answer");
    EXPECT_TRUE(app.waitFor([&](const json& frame) {
        return field(frame, "/msg/data/requestId") == requestId && field(frame, "/msg/data/param/step") == 1;
    }));
    expectFrame(toPlug({0xD1, 0x03, 0x31, 0x08}), from, "poll");
    module.injectTelegram(0xD1, {0x03, 0x34, 0x00, 0x00}, plug);
    const std::optional<json> done = app.waitForResponse(requestId);
    ASSERT_TRUE(done);
    ASSERT_EQ(field(*done, "/msg/data/success"), true) << done->dump();

    const std::size_t events = bus.count();
    from = module.frameCount();
    bus.publish("pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0199CC09",
                busCommand("out_bin_switch", "cmd.binary.set", "bool", true));
    expectFrame(toPlug({0xD2, 0x01, 0x60, 0x64}), from, "switch on");
    module.injectTelegram(0xD2, {0x04, 0x60, 0xE4}, plug);
    EXPECT_TRUE(event(switchTopic, true, events));
    module.injectTelegram(0xD2, {0x07, 0x60, 0x00, 0x00, 0x01, 0xF4}, plug);
    EXPECT_TRUE(event(meterTopic, 500.0, events));
    module.injectTelegram(fourBs, {0x00, 0x27, 0x10, 0x0E}, plug);
    EXPECT_TRUE(event(meterTopic, 100.0, events));
    // Another sender with the plug's form changes nothing; the plug's off does.
    module.injectTelegram(0xD2, {0x04, 0x60, 0x00}, plug + 1);
    module.injectTelegram(0xD2, {0x04, 0x60, 0x00}, plug);
    EXPECT_TRUE(event(meterTopic, 0.0, events));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "power"), "off");
}

} // namespace
} // namespace e2e
