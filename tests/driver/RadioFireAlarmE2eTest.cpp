// A radio smoke detector starting the fire alarm through the daemon: a module on a
// pseudo-terminal passes the detector's telegram on, the alarm service hears the alarm on the
// bus and the siren, an adapter's device, is commanded. A module that stopped answering the
// hub's telegrams must not hold the alarm up behind a queue of radio commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RadioFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t detector = 0x01A0AA01u;
constexpr std::int64_t detectorId = 5;
constexpr const char* alarmEventTopic = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";
constexpr const char* switchCommandTopic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0199AA05";

// One residential area with a room that holds the radio smoke detector and an adapter's
// siren; a taught-in switch actuator elsewhere, which sends from the hub's offset 1.
std::string homeScript()
{
    const json siren = zwaveNodeInclusionReport(
        "13", {{"product_hash", "zw_1_2_4"}, {"product_name", "Siren"}, {"manufacturer_id", "1"},
               {"groups", {"ch_1"}},
               {"services", {zwaveNodeService("siren_ctrl", "13", 1, {{"sup_modes", {"fire", "off"}}})}}});
    return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
           "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
           "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);" +
           storedZwaveThing(2, "13", siren.dump()) +
           "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
           "(2, 'vesk', NULL, 101, 2, 'ch_1'), (5, 'FRW-WS', NULL, 101, NULL, NULL), (6, 'FSR14', NULL, NULL, NULL, NULL);"
           "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
           "(5, 'deviceAddr', '01A0AA01'), (6, 'deviceAddr', '0199AA05'), (6, 'offset', '1');";
}

class RadioFireAlarmE2eTest : public RadioFixture {
protected:
    virtual std::string home() const { return homeScript(); }

    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(home()));
        ASSERT_TRUE(module.isOpen());
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
        // The area's alarm escalates at once.
        const json edit = {{"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"delay", 0}}}};
        ASSERT_EQ(answer(edit)["success"], true);
    }

    // The alarm service's report with the event and status, after the first `from` messages.
    bool reported(const char* event, const char* status, std::size_t from)
    {
        return bus
            .waitFor(
                [&](const MqttMessage& m) {
                    const json message = json::parse(m.payload, nullptr, false);
                    return m.topic == alarmEventTopic && message.value("type", "") == "evt.alarm.ext_report" &&
                           field(message, "/val/event") == event && field(message, "/val/status") == status;
                },
                kWait, from)
            .has_value();
    }

    bool sirenCommanded(const char* mode, std::size_t from)
    {
        const std::string topic = "pt:j1/mt:cmd" + zwaveNodeServiceAddress("siren_ctrl", "13", 1);
        return bus
            .waitFor(
                [&](const MqttMessage& m) {
                    const json message = json::parse(m.payload, nullptr, false);
                    return m.topic == topic && message.value("type", "") == "cmd.mode.set" &&
                           message.value("val", json()) == mode;
                },
                kWait, from)
            .has_value();
    }

    std::size_t radioFramesSince(std::size_t from) const
    {
        const std::vector<Bytes> frames = module.frames();
        std::size_t count = 0;
        for (std::size_t i = from; i < frames.size(); ++i)
            count += EnOceanModule::typeOf(frames[i]) == EnOceanModule::radioErp1;
        return count;
    }

    // The times the main loop waited for the module since the first `from` lines of the log,
    // each logged: an answer that did not come in time, a write its line did not take (while it
    // did not count as silent). Counted once the daemon has handled what the test published
    // before: the line of a log level it does not know follows theirs.
    std::size_t waitsForTheModule(std::size_t from)
    {
        const std::string marker = "marker-" + std::to_string(++markers_);
        const json setLevel = {{"type", "cmd.log.set_level"}, {"serv", "tessarin"}, {"val_t", "string"},
                               {"val", marker},               {"src", "e2e"},       {"ver", "1"}};
        EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", setLevel.dump()));
        EXPECT_TRUE(daemon.waitForLine(marker, kWait, from));
        return daemon
            .lines(
                [](std::string_view line) {
                    return line.find("Timed out waiting for response from gateway") != std::string_view::npos ||
                           line.find("An error occurred while writing to gateway device") != std::string_view::npos;
                },
                from)
            .size();
    }

    void expectFireAlarm(std::size_t bus0, std::size_t line0)
    {
        EXPECT_TRUE(reported("fire", "activ", bus0));
        EXPECT_TRUE(daemon.waitForLine("' --> 'fire_triggering'", kWait, line0));
        EXPECT_TRUE(reported("fire_escalated", "activ", bus0));
        EXPECT_TRUE(sirenCommanded("fire", bus0));
    }

private:
    int markers_ = 0;
};

TEST_F(RadioFireAlarmE2eTest, ASmokeTelegramStartsTheFireAlarm)
{
    const std::size_t bus0 = bus.count();
    const std::size_t line0 = daemon.lineCount();
    module.injectTelegram(rps, {0x10}, detector);
    expectFireAlarm(bus0, line0);
    EXPECT_EQ(fireAlarm()["triggeredDevices"], json::array({detectorId}));
}

// A module that stopped answering: after a few telegrams in a row went unanswered, the hub's
// sends no longer wait for it. Every queued switch command is still written, none holds the
// loop (the three missed answers are all it waits for), and the alarm goes through.
TEST_F(RadioFireAlarmE2eTest, ASilentModuleHoldsNeitherTheLoopNorTheAlarm)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::size_t frames0 = module.frameCount();
    const std::size_t bus0 = bus.count();
    const std::size_t line0 = daemon.lineCount();
    constexpr int commands = 100;
    for (int command = 0; command < commands; ++command)
        ASSERT_TRUE(bus.publish(switchCommandTopic,
                                busCommand("out_bin_switch", "cmd.binary.set", "bool", command % 2 == 0)));
    module.injectTelegram(rps, {0x10}, detector);
    expectFireAlarm(bus0, line0);
    EXPECT_EQ(waitsForTheModule(line0), 3u) << "three waits, then none";
    EXPECT_TRUE(module.waitForFrames(frames0 + commands));
    EXPECT_GE(radioFramesSince(frames0), std::size_t(commands)) << "every command went to the silent module";
    EXPECT_EQ(daemon.countLines("EnOcean: No response when sending packet"), 3u);
    EXPECT_EQ(daemon.countLines("EnOcean: The gateway does not answer; radio switching and dimming wait until it is "
                                "heard again, other radio telegrams are not repeated."),
              1u);
}

// Ten relay actuators that light the detector's room, relay k (1 to 10) at the radio ID
// firstLight + k with the hub's sender offset 1 + k (offset 1 is the actuator's elsewhere).
constexpr int radioLights = 10;
constexpr std::uint32_t firstLight = 0x0199AC00u;

std::string lightTopic(int k)
{
    return "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(firstLight + std::uint32_t(k));
}

std::string radioLightsScript()
{
    return radioActuatorsScript(radioLights, firstLight, "FSR61", "'lighting'", "101", 2);
}

class HungRadioFireAlarmE2eTest : public RadioFireAlarmE2eTest {
protected:
    std::string home() const override { return homeScript() + radioLightsScript(); }
};

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A module whose firmware hung reads nothing of its line, answers nothing, but still passes
// the radio's telegrams on. The first commands' missed answers make it count as silent, its
// line fills up long before the bus's commands to the radio lights end, and no command waits
// for its line: those three answers are all the main loop waits for, before the smoke and
// after it, when the alarm also switches every radio light. The app is answered throughout,
// and the smoke telegram commands the siren.
TEST_F(HungRadioFireAlarmE2eTest, AHungModuleHoldsNeitherTheAppNorTheAlarm)
{
    constexpr int commands = 1200;
    const std::size_t line0 = daemon.lineCount();
    module.hang();
    const auto published = std::chrono::steady_clock::now();
    for (int command = 0; command < commands; ++command)
        ASSERT_TRUE(
            bus.publish(lightTopic(command % radioLights + 1),
                        busCommand("out_bin_switch", "cmd.binary.set", "bool", command / radioLights % 2 == 0)));

    // The app asks for the house while the main loop takes the commands.
    std::atomic<bool> taken = false;
    std::chrono::steady_clock::duration longestGet{};
    int gets = 0;
    std::thread asking([&] {
        while (!taken) {
            json get = {{"cmd", "get"}, {"component", "house"}};
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(app.request(get));
            longestGet = std::max(longestGet, std::chrono::steady_clock::now() - asked);
            ++gets;
        }
    });
    settleBus();
    const auto tookCommands = std::chrono::steady_clock::now() - published;
    taken = true;
    asking.join();

    const std::size_t bus0 = bus.count();
    const auto smoke = std::chrono::steady_clock::now();
    module.injectTelegram(rps, {0x10}, detector);
    EXPECT_TRUE(sirenCommanded("fire", bus0));
    const auto smokeToSiren = std::chrono::steady_clock::now() - smoke;
    std::printf("hung module, %d commands: main loop took them in %.3f s; longest of %d app gets %.3f s; "
                "smoke to siren command %.3f s\n",
                commands, seconds(tookCommands), gets, seconds(longestGet), seconds(smokeToSiren));
    // The line filled up long ago; a silent module's full line costs no line per command.
    EXPECT_EQ(daemon.countLines("Resource temporarily unavailable"), 0u);
    EXPECT_EQ(daemon.countLines("EnOcean: The gateway does not answer"), 1u);
    EXPECT_TRUE(reported("fire_escalated", "activ", bus0));
    EXPECT_EQ(waitsForTheModule(line0), 3u) << "three waits, then none";
}

// Four relay actuators that light the detector's room, relay k (1 to 4) the device 100 + k,
// obeying the hub's sender offset 1 + k.
constexpr int fireLights = 4;

class HungAndRecoveringRadioFireAlarmE2eTest : public RadioFireAlarmE2eTest {
protected:
    std::string home() const override
    {
        return homeScript() + radioActuatorsScript(fireLights, firstLight, "FSR61", "'lighting'", "101", 2);
    }

    // Relay k's switching on, from its own sender ID, after the first `from` frames.
    bool switchedOn(int k, std::size_t from) const
    {
        const Bytes on{rps, 0x70, 0xFF, 0x80, 0x00, std::uint8_t(1 + k), 0x00};
        return module.waitForFrame(
                   [&](const Bytes& frame) {
                       return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 &&
                              EnOceanModule::dataOf(frame) == on;
                   },
                   from) >= 0;
    }

    // After the module answers again, every relay is switched on from its own sender.
    void expectEveryLightOnceTheModuleAnswers(std::size_t line0)
    {
        const std::size_t frames0 = module.frameCount();
        module.recover();
        EXPECT_TRUE(daemon.waitForLine("EnOcean: The gateway answers again.", kWait, line0));
        for (int k = 1; k <= fireLights; ++k) EXPECT_TRUE(switchedOn(k, frames0)) << "relay " << k;
        EXPECT_EQ(daemon.countLines("EnOcean: The gateway does not answer"), 1u);
        EXPECT_EQ(daemon.countLines("EnOcean: The gateway answers again."), 1u);
        EXPECT_EQ(daemon.countLines("telegram not taken by the gateway"), 0u) << "a missed answer is no refusal";
    }
};

// A module whose firmware hung misses three bus commands in a row and counts as silent; then
// the smoke comes. The siren, an adapter's device, is commanded at once; the alarm's light
// commands go to the module's line unconfirmed, each logged naming its device, and wait.
// Once the module answers again, every relay is switched from its own sender.
TEST_F(HungAndRecoveringRadioFireAlarmE2eTest, TheAlarmsLightCommandsReachTheRelaysOnceTheModuleAnswers)
{
    module.hang();
    const std::size_t line0 = daemon.lineCount();
    for (int k = 1; k <= 3; ++k)
        ASSERT_TRUE(bus.publish(lightTopic(k), busCommand("out_bin_switch", "cmd.binary.set", "bool", false)));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, line0));

    const std::size_t bus0 = bus.count();
    module.injectTelegram(rps, {0x10}, detector);
    EXPECT_TRUE(sirenCommanded("fire", bus0));
    for (int k = 1; k <= fireLights; ++k) {
        const std::string device = "device " + std::to_string(100 + k);
        EXPECT_TRUE(daemon.waitForLine(
            "EnOcean: " + device + ": telegram written to the gateway, which did not confirm it.", kWait, line0))
            << device;
    }
    expectEveryLightOnceTheModuleAnswers(line0);
}

// The module hangs with no radio command after it, so it does not count as silent yet when the
// smoke comes: the alarm's first light commands each wait in vain for an answer, the third
// missed answer makes it silent. A command that got no answer is a link in doubt, not a
// refusal: it waits like those after it, and every light comes on once the module answers,
// whichever of them revealed the hang.
TEST_F(HungAndRecoveringRadioFireAlarmE2eTest, LightCommandsLostAtTheStartOfAHangReachTheRelaysOnceTheModuleAnswers)
{
    module.hang();
    const std::size_t line0 = daemon.lineCount();
    const std::size_t bus0 = bus.count();
    module.injectTelegram(rps, {0x10}, detector);
    EXPECT_TRUE(sirenCommanded("fire", bus0));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, line0));
    for (int k = 1; k <= fireLights; ++k) {
        const std::string device = "device " + std::to_string(100 + k);
        // Written to the hung module's line, or held once the line is full: either way it waits.
        EXPECT_TRUE(daemon.waitForLine(
            [&](std::string_view line) {
                return line.find("EnOcean: " + device + ": telegram written to the gateway, which did not confirm") !=
                           std::string_view::npos ||
                       line.find("RetryService: holding switching of " + device + " until its link is back") !=
                           std::string_view::npos;
            },
            kWait, line0))
            << device;
    }
    EXPECT_EQ(daemon.countLines("EnOcean: No response when sending packet"), 3u);
    expectEveryLightOnceTheModuleAnswers(line0);
}

} // namespace
} // namespace e2e
