// The relay switch actuators through the daemon: a module on a pseudo-terminal plays the
// gateway and a scripted actuator that answers the hub's switch telegrams, the app teaches
// it in and switches it, the bus shows its events and the database file what stayed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RadioFixture.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t actuator = 0x0199AA05u;
constexpr std::uint32_t stranger = 0x0199AA06u;

class SwitchActuatorE2eTest : public RadioFixture {
protected:
    // Waits for the hub's switch telegram after the first `from` frames and answers it with
    // the actuator's status from `sender`; the index after the telegram.
    std::size_t answer(std::uint8_t offset, std::uint8_t sent, std::uint8_t status, std::uint32_t sender, std::size_t from)
    {
        from = expectFrame([&](const Bytes& frame) { return isSwitchTelegram(frame, offset, sent); }, from, "switch telegram");
        module.injectTelegram(rps, {status}, sender);
        return from;
    }
};

// Teach-in of a metered actuator with the hub's sender offset 1, switching by the app, its
// status and meter telegrams on the bus and in the database.
TEST_F(SwitchActuatorE2eTest, AMeteredActuatorIsTaughtInSwitchedAndReported)
{
    const json requestId = submit({{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSR61VA"}}}});
    const auto first = app.waitFor([&](const json& frame) {
        return field(frame, "/msg/type") == "response" && field(frame, "/msg/data/requestId") == requestId;
    });
    ASSERT_TRUE(first);
    const std::int64_t id = field(*first, "/msg/data/param/id").get<std::int64_t>();
    // Phase 0 sends 0x50 every 3 s: the first answer counts twice, the second ends the phase;
    // phase 1 sends 0x70, whose answer completes.
    std::size_t from = answer(1, 0x50, 0x50, actuator, 0);
    from = answer(1, 0x50, 0x50, actuator, from);
    answer(1, 0x70, 0x70, actuator, from);
    const std::optional<json> done = app.waitForResponse(requestId);
    ASSERT_TRUE(done);
    EXPECT_EQ(field(*done, "/msg/data/success"), true) << done->dump();

    const std::string topic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0199AA05";
    const std::string meter = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:meter_elec/ad:0199AA05";
    const std::size_t sent = module.frameCount();
    const std::size_t events = bus.count();
    json set = {{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"power", "off"}}}};
    const std::optional<json> setAnswer = app.request(set);
    ASSERT_TRUE(setAnswer);
    EXPECT_EQ(field(*setAnswer, "/msg/data/success"), true) << setAnswer->dump();
    EXPECT_GE(module.waitForFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x50); }, sent), 0);

    // The state follows the actuator's status, not the command.
    module.injectTelegram(rps, {0x50}, actuator);
    EXPECT_TRUE(event(topic, false, events));
    EXPECT_TRUE(event(meter, 0.0, events));
    // 500 over 10 to the divisor exponent of DB0's low bits.
    for (const auto& [db0, watts] : {std::pair{0x0D, 50.0}, {0x0C, 500.0}, {0x0E, 5.0}, {0x0F, 0.5}}) {
        module.injectTelegram(fourBs, {0x00, 0x01, 0xF4, std::uint8_t(db0)}, actuator);
        EXPECT_TRUE(event(meter, watts, events)) << db0;
    }

    const std::size_t beforeCommand = module.frameCount();
    bus.publish("pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0199AA05",
                busCommand("out_bin_switch", "cmd.binary.set", "bool", true));
    EXPECT_GE(module.waitForFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, beforeCommand), 0);

    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "offset"), "1");
    EXPECT_EQ(stored(id, "deviceAddr"), "0199AA05");
    EXPECT_EQ(stored(id, "power"), "off");

    // After a restart the device takes its offset back into use and sends from it again. Its
    // sender is known once the base ID is read: on a loaded machine the read at start may miss
    // this module's late answer and come again five seconds later.
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t restarted = module.frameCount();
    json on = {{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"power", "on"}}}};
    ASSERT_TRUE(app.request(on));
    EXPECT_GE(module.waitForFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, restarted), 0);
    EXPECT_EQ(daemon.stop(), 0);
}

// A teach-in cancelled after it picked a sender lets go of that sender: its status is not
// taken for this device's.
TEST_F(SwitchActuatorE2eTest, ACancelledTeachInForgetsTheSenderItPicked)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSR14"}, {"lrn", false}}}};
    const std::optional<json> added = app.request(add);
    ASSERT_TRUE(added);
    const json id = field(*added, "/msg/data/param/id");
    const json learn = submit({{"cmd", "lrn"}, {"component", "device"}, {"id", id}});
    // The FSR14 sends 0x50 in phase 0 and awaits 0x70.
    answer(1, 0x50, 0x70, stranger, 0);
    json cancel = {{"cmd", "lrn"}, {"component", "device"}, {"id", nullptr}};
    ASSERT_TRUE(app.request(cancel));
    ASSERT_TRUE(app.waitForResponse(learn));
    module.injectTelegram(rps, {0x70}, stranger);
    ASSERT_TRUE(module.waitUntilSent());
    json get = {{"cmd", "get"}, {"component", "house"}};
    ASSERT_TRUE(app.request(get));

    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id.get<std::int64_t>(), "power"), std::nullopt);
    EXPECT_EQ(stored(id.get<std::int64_t>(), "offset"), "1");
}

// A stray status picked as the actuator but silent afterwards does not hold the teach-in: after
// two teach-in telegrams it went unanswered the teach-in hears all senders again.
TEST_F(SwitchActuatorE2eTest, TeachInGivesUpAPickedSenderThatDoesNotAnswer)
{
    json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSR14"}, {"lrn", false}}}};
    const std::optional<json> added = app.request(add);
    ASSERT_TRUE(added);
    const json id = field(*added, "/msg/data/param/id");
    const json learn = submit({{"cmd", "lrn"}, {"component", "device"}, {"id", id}});
    // The FSR14 sends 0x50 in phase 0 and awaits 0x70, then 0x70 awaiting 0x50.
    std::size_t from = answer(1, 0x50, 0x70, stranger, 0);
    for (int unanswered = 0; unanswered < 2; ++unanswered)
        from = expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x50); }, from, "unanswered");
    from = answer(1, 0x50, 0x70, actuator, from);
    from = answer(1, 0x50, 0x70, actuator, from);
    answer(1, 0x70, 0x50, actuator, from);
    const std::optional<json> done = app.waitForResponse(learn);
    ASSERT_TRUE(done);
    EXPECT_EQ(field(*done, "/msg/data/success"), true) << done->dump();
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id.get<std::int64_t>(), "deviceAddr"), hex(actuator));
}

// Two devices with one radio ID each hear the ID's commands, and deleting the later one
// leaves the earlier one hearing them.
TEST_F(SwitchActuatorE2eTest, TwoDevicesWithOneRadioIdKeepTheirOwnCommandHooks)
{
    std::int64_t ids[2] = {};
    for (std::int64_t& id : ids) {
        json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSR61"}, {"lrn", false}}}};
        const std::optional<json> added = app.request(add);
        ASSERT_TRUE(added);
        id = field(*added, "/msg/data/param/id").get<std::int64_t>();
    }
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile file(daemon.databasePath());
    for (int offset : {1, 2}) {
        const std::string device = std::to_string(ids[offset - 1]);
        ASSERT_TRUE(file.exec("INSERT OR REPLACE INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" +
                              device + ", 'deviceAddr', '" + hex(actuator) + "'), (" + device + ", 'offset', '" +
                              std::to_string(offset) + "');"));
    }
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(actuator);
    std::size_t from = module.frameCount();
    ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", true)));
    for (std::uint8_t offset : {1, 2})
        expectFrame([offset](const Bytes& frame) { return isSwitchTelegram(frame, offset, 0x70); }, from, "switch on");

    json remove = {{"cmd", "delete"}, {"component", "device"}, {"id", ids[1]}, {"param", nullptr}};
    const std::optional<json> removed = app.request(remove);
    ASSERT_TRUE(removed);
    EXPECT_EQ(field(*removed, "/msg/data/success"), true) << removed->dump();
    from = module.frameCount();
    ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", false)));
    expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x50); }, from, "switch off");
}

// A relay actuator taught in before the start, device 101 with the hub's sender offset 1,
// whose stored "power" is the text given.
class StoredRelayE2eTest : public SwitchActuatorE2eTest {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(radioActuatorsScript(1, actuator - 1, "FSR61", "NULL", "NULL", 1) +
                                             "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) "
                                             "VALUES (101, 'power', 'ON');"));
        ASSERT_TRUE(module.isOpen());
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }
};

// Only "on" stored means on; a status the relay already has is reported again without a
// write; a status of two bytes and a meter telegram to a relay without a meter are not used.
TEST_F(StoredRelayE2eTest, OnlyTheRelaysOwnStatusTelegramsAreUsed)
{
    EXPECT_TRUE(shows(101, "power", "off"));
    const std::string topic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(actuator);
    const std::size_t from = bus.count();
    module.injectTelegram(rps, {0x70}, actuator);
    ASSERT_TRUE(event(topic, true, from));
    module.injectTelegram(rps, {0x50, 0x00}, actuator);
    module.injectTelegram(fourBs, {0x00, 0x01, 0xF4, 0x0C}, actuator);
    module.injectTelegram(rps, {0x70}, actuator);
    // The telegrams are taken in their order: once the last one is reported, the two before it
    // were handled.
    std::vector<json> reports;
    std::size_t meters = 0;
    const auto twoReports = [&] {
        reports.clear();
        meters = 0;
        const std::vector<MqttMessage> messages = bus.messages();
        for (std::size_t at = from; at < messages.size(); ++at) {
            if (messages[at].topic == topic)
                reports.push_back(json::parse(messages[at].payload, nullptr, false).value("val", json()));
            meters += messages[at].topic.find("sv:meter_elec") != std::string::npos;
        }
        return reports.size() >= 2;
    };
    ASSERT_TRUE(eventually(twoReports));
    EXPECT_EQ(reports, (std::vector<json>{true, true}));
    EXPECT_EQ(meters, 0u);
    EXPECT_TRUE(shows(101, "power", "on"));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(101, "power"), "on");
}

// The FSR14's first teach-in phase awaits the status 0x70 (it sends 0x50): neither a status
// 0x50 nor the status of a sender that another device owns is counted. The status the teach-in
// picks counts twice, through all senders and through its own sender; the actuator's next
// answer ends the phase, and its answer 0x50 to the second phase's 0x70 completes the teach-in,
// which records the relay off.
TEST_F(StoredRelayE2eTest, TeachInCountsOnlyTheAwaitedStatusOfASenderNoDeviceOwns)
{
    json add = {
        {"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSR14"}, {"lrn", false}}}};
    const std::optional<json> added = app.request(add);
    ASSERT_TRUE(added);
    const json id = field(*added, "/msg/data/param/id");
    const json learn = submit({{"cmd", "lrn"}, {"component", "device"}, {"id", id}});
    // The hub's next teach-in telegram from the offset 2 (device 101 has the offset 1 and owns
    // the ID `actuator`): its data byte tells the phase.
    std::size_t from = 0;
    const auto nextTeachIn = [&] {
        from = expectFrame(
            [](const Bytes& frame) { return isSwitchTelegram(frame, 2, 0x50) || isSwitchTelegram(frame, 2, 0x70); },
            from, "teach-in telegram");
        return from == 0 ? 0 : EnOceanModule::dataOf(module.frames()[from - 1])[1];
    };
    ASSERT_EQ(nextTeachIn(), 0x50);
    module.injectTelegram(rps, {0x50}, stranger);
    module.injectTelegram(rps, {0x70}, actuator);
    module.injectTelegram(rps, {0x70}, stranger);
    ASSERT_EQ(nextTeachIn(), 0x50) << "the first phase ended too early";
    module.injectTelegram(rps, {0x70}, stranger);
    ASSERT_EQ(nextTeachIn(), 0x70) << "the first phase did not end";
    const std::size_t events = bus.count();
    module.injectTelegram(rps, {0x50}, stranger);
    const std::optional<json> done = app.waitForResponse(learn);
    ASSERT_TRUE(done);
    EXPECT_EQ(field(*done, "/msg/data/success"), true) << done->dump();
    EXPECT_TRUE(event("pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(stranger), false, events,
                      "evt.binary.report"));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id.get<std::int64_t>(), "deviceAddr"), hex(stranger));
}

// A metered relay actuator taught in before the start, device 101 with the hub's sender offset
// 1, at an ID of a base-ID block whose second ID its meter sends from; the daemon logs the
// telegrams no device took.
constexpr std::uint32_t meteredRelay = 0xFF900005u;
constexpr std::uint32_t relayMeter = 0xFF900001u;

class MeteredRelayE2eTest : public SwitchActuatorE2eTest {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(radioActuatorsScript(1, meteredRelay - 1, "FSR61VA", "NULL", "NULL", 1) +
                                             "INSERT INTO setting VALUES ('loglevel', 'debug');"));
        ASSERT_TRUE(module.isOpen());
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // The values published on the topic after the first `from` messages.
    std::vector<json> values(const std::string& topic, std::size_t from) const
    {
        std::vector<json> found;
        const std::vector<MqttMessage> messages = bus.messages();
        for (std::size_t at = from; at < messages.size(); ++at)
            if (messages[at].topic == topic)
                found.push_back(json::parse(messages[at].payload, nullptr, false).value("val", json()));
        return found;
    }
};

// Only the meter's data telegrams of the current power are used; the relay's status "on" leaves
// the power unknown, so that no meter report goes with it. Once the relay is unlearned its
// meter's telegrams reach no device.
TEST_F(MeteredRelayE2eTest, TheMeterIsHeardFromItsBlocksSenderUntilTheRelayIsUnlearned)
{
    const std::string relay = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(meteredRelay);
    const std::string meter = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:meter_elec/ad:" + hex(meteredRelay);
    const std::size_t from = bus.count();
    module.injectTelegram(fourBs, {0x00, 0x01, 0xF4, 0x0C}, relayMeter);
    ASSERT_TRUE(event(meter, 500.0, from, "evt.meter.report"));
    // A cumulative value (DB0 bit 2 clear) and a teach-in telegram (bit 3 clear).
    module.injectTelegram(fourBs, {0x00, 0x02, 0x00, 0x08}, relayMeter);
    module.injectTelegram(fourBs, {0x00, 0x02, 0x00, 0x04}, relayMeter);
    module.injectTelegram(rps, {0x70}, meteredRelay);
    // The telegrams are taken in their order: once the last one is reported, those before it were
    // handled.
    module.injectTelegram(fourBs, {0x00, 0x00, 0x0A, 0x0C}, relayMeter);
    ASSERT_TRUE(event(meter, 10.0, from));
    EXPECT_EQ(values(meter, from), (std::vector<json>{500.0, 10.0}));
    EXPECT_EQ(values(relay, from), (std::vector<json>{true}));

    EXPECT_EQ(
        AppFixture::answer({{"cmd", "unlrn"}, {"component", "device"}, {"id", 101}, {"param", nullptr}})["success"],
        true);
    const std::size_t lines = daemon.lineCount();
    const std::size_t unlearned = bus.count();
    module.injectTelegram(fourBs, {0x00, 0x01, 0xF4, 0x0C}, relayMeter);
    EXPECT_TRUE(daemon.waitForLine(
        [](std::string_view line) {
            return line.find("Sender=0x" + hex(relayMeter) + ", Data=0x0001F40C") != std::string_view::npos &&
                   line.ends_with("] - dropped");
        },
        kWait, lines));
    EXPECT_EQ(values(meter, unlearned), std::vector<json>());
}

// Twenty relay actuators taught in, actuator k (1 to 20) at the radio ID firstOfMany + k with
// the hub's sender offset k, as the devices 100 + k.
constexpr int manyActuators = 20;
constexpr std::uint32_t firstOfMany = 0x0199AB00u;

std::string manyActuatorsScript()
{
    return radioActuatorsScript(manyActuators, firstOfMany, "FSR14", "NULL", "NULL", 1);
}

class BusyRadioE2eTest : public SwitchActuatorE2eTest {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(manyActuatorsScript()));
        ASSERT_TRUE(module.isOpen());
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }
};

// A module of a busy radio that misses an answer now and then loses no command: every
// actuator's switch telegram is written, whether the app or the bus commands it, and every app
// command is reported as done: one whose answer was missed is sent again, not refused.
// The app's commands come as one burst, which the main loop takes in their order.
TEST_F(BusyRadioE2eTest, EveryCommandIsWrittenAndEverySucceeds)
{
    struct Round {
        const char* what;
        EnOceanModule::Answer answer;
        bool byApp;
        bool on;
    };
    const Round rounds[] = {
        {"app, first of a burst unanswered", EnOceanModule::Answer::MissFirstOfBurst, true, true},
        {"app, every other answered", EnOceanModule::Answer::MissEveryOther, true, false},
        {"bus, first of a burst unanswered", EnOceanModule::Answer::MissFirstOfBurst, false, true},
    };
    for (const Round& round : rounds) {
        module.setAnswer(round.answer);
        const std::size_t from = module.frameCount();
        std::vector<json> requests;
        for (int k = 1; k <= manyActuators; ++k) {
            if (round.byApp) {
                requests.push_back(submit({{"cmd", "set"},
                                           {"component", "device"},
                                           {"id", 100 + k},
                                           {"param", {{"power", round.on ? "on" : "off"}}}}));
            } else {
                const std::string topic =
                    "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(firstOfMany + std::uint32_t(k));
                ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", round.on)));
            }
        }
        // The FSR14 sends 0x50 to switch on, 0x70 to switch off.
        const std::uint8_t data = round.on ? 0x50 : 0x70;
        for (int k = 1; k <= manyActuators; ++k)
            EXPECT_GE(module.waitForFrame(
                          [&](const Bytes& frame) { return isSwitchTelegram(frame, std::uint8_t(k), data); }, from),
                      0)
                << round.what << ": actuator " << k;
        for (std::size_t send = 0; send < requests.size(); ++send) {
            const std::optional<json> response = app.waitForResponse(requests[send]);
            ASSERT_TRUE(response) << round.what;
            EXPECT_EQ(field(*response, "/msg/data/success"), true)
                << round.what << ": command " << send << " " << response->dump();
        }
    }
    // Whether these modules ever count as silent is the gateway's own test's
    // (PlacedAnswerTest.AModuleThatMissesSomeAnswersGetsEveryFrameAndEachAnswerCounts), on a clock of
    // its own: here it would hang on the emulated module's thread getting a core within 300 ms, which
    // a loaded machine does not promise, and a module heard as silent for a while loses no command.
}

// A taught-in relay actuator, the device 101 at the radio ID actuator + 1 with the hub's
// sender offset 1, and a module that does not answer the read of its base ID at start.
class UnknownBaseIdE2eTest : public SwitchActuatorE2eTest {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(radioActuatorsScript(1, actuator, "FSR61", "NULL", "NULL", 1)));
        ASSERT_TRUE(module.isOpen());
        module.setAnswer(EnOceanModule::Answer::Silent);
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Timed out while waiting for base address. Retrying in 5000 ms."));
    }

    std::size_t radioFrames() const
    {
        std::size_t count = 0;
        for (const Bytes& frame : module.frames()) count += EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1;
        return count;
    }
};

// Until the module's base ID is known, no telegram leaves from the offset alone as its sender,
// which the module would take and no actuator obey. The app's switching waits instead, and goes
// out from the actuator's own sender once the base ID is read.
TEST_F(UnknownBaseIdE2eTest, ASwitchingWaitsForTheBaseIdAndGoesOutFromItsOwnSender)
{
    const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
    EXPECT_EQ(AppFixture::answer(set)["success"], true);
    EXPECT_TRUE(daemon.waitForLine("EnOcean: device 101: telegram not sent, the gateway's base ID is not known yet."));
    EXPECT_EQ(radioFrames(), 0u);

    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000."));
    expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, 0, "switch on");
    // This module answers from a thread of the test: an answer that comes after the hub's wait
    // on a loaded machine has the telegram sent again, from the same sender.
    for (const Bytes& frame : module.frames()) {
        if (EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1) {
            EXPECT_TRUE(isSwitchTelegram(frame, 1, 0x70));
        }
    }
}

class SilentModuleE2eTest : public SwitchActuatorE2eTest {
protected:
    // A switching written to the silent module: it waits for the module like one it could not
    // take, and is written again once the module answers, a back-off step after this write.
    static constexpr const char* unconfirmedLine =
        "EnOcean: device 101: telegram written to the gateway, which did not confirm it.";

    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(radioActuatorsScript(1, actuator, "FSR61", "NULL", "NULL", 1)));
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }
};

// The bus's switching that meets a module counted silent is not lost: it goes out again from
// the actuator's own sender once the module answers. Meanwhile the app's error component says
// that the module does not answer.
TEST_F(SilentModuleE2eTest, ABusCommandGoesOutOnceTheModuleAnswersAgain)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::string topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(actuator + 1);
    const std::size_t lines = daemon.lineCount();
    for (int command = 0; command < 3; ++command)
        ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", true)));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(unconfirmedLine, kWait, lines));
    EXPECT_EQ(daemon.countLines("telegram not taken by the gateway"), 0u) << "a missed answer is no refusal";
    EXPECT_EQ(errorCodes(), json::array({504}));

    const std::size_t from = module.frameCount();
    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway answers again.", kWait, lines));
    expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, from, "switch on");
    EXPECT_EQ(errorCodes(), json::array());
}

// The last command to a device wins, whichever road it came by: the app's switching held for a
// silent module is ended by the bus's switching that follows the module's return, and never
// goes out after it.
TEST_F(SilentModuleE2eTest, ABusCommandEndsTheAppsCommandHeldBeforeIt)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::size_t lines = daemon.lineCount();
    const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
    for (int command = 0; command < 3; ++command) EXPECT_EQ(AppFixture::answer(set)["success"], true);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(unconfirmedLine, kWait, lines));

    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway answers again.", kWait, lines));
    const std::size_t from = module.frameCount();
    const std::size_t beforeOff = daemon.lineCount();
    const std::string topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(actuator + 1);
    ASSERT_TRUE(bus.publish(topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", false)));
    // The FSR61 sends 0x50 to switch off, 0x70 to switch on.
    const std::size_t off =
        expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x50); }, from, "switch off");
    ASSERT_TRUE(daemon.waitForLine("RetryService: removed scheduled retry/check of device 101", kWait, beforeOff));
    const std::vector<Bytes> frames = module.frames();
    for (std::size_t frame = off; frame < frames.size(); ++frame)
        EXPECT_FALSE(isSwitchTelegram(frames[frame], 1, 0x70)) << "frame " << frame;
}

// The newest command to a device has the last word whatever its outcome: the app's "off" that
// the module refuses ends the "on" held before it, which is never re-sent after it.
TEST_F(SilentModuleE2eTest, ARefusedAppCommandEndsTheCommandHeldBeforeIt)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    std::size_t lines = daemon.lineCount();
    const json on = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
    for (int command = 0; command < 3; ++command) EXPECT_EQ(AppFixture::answer(on)["success"], true);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(unconfirmedLine, kWait, lines));

    lines = daemon.lineCount();
    module.setAnswer(EnOceanModule::Answer::Refuse);
    ASSERT_TRUE(daemon.waitForLine("RetryService: retrying switching of device 101", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine("telegram not taken by the gateway, response code 2", kWait, lines));
    lines = daemon.lineCount();
    const json off = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "off"}}}};
    const json answered = AppFixture::answer(off);
    EXPECT_EQ(answered["success"], false) << answered.dump();
    EXPECT_TRUE(daemon.waitForLine("RetryService: removed scheduled retry/check of device 101", kWait, lines));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(101, "heldCommand"), std::nullopt);
}

// The module hangs while its line still takes bytes, and the app switches the light on. The
// command's writes whose answers the hub waits for in vain make the module silent; the next one,
// written into the silent module, is no re-send: the switching waits for the module. Once the
// module answers again, it goes out within the first back-off step of the return (2.1 s to
// 2.5 s and 0.25 s for its entry), and the light's status ends it.
TEST_F(SilentModuleE2eTest, AnAppCommandGivenDuringAHangGoesOutWithinAStepOfTheModulesReturn)
{
    module.hang();
    const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
    EXPECT_EQ(AppFixture::answer(set)["success"], true);
    // The command and its first three re-sends, the third written into the silent module.
    const auto deadline = std::chrono::steady_clock::now() + 3 * kWait;
    while (daemon.countLines(unconfirmedLine) < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(daemon.countLines(unconfirmedLine), 4u);

    const std::size_t lines = daemon.lineCount();
    const std::size_t from = module.frameCount();
    module.recover();
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway answers again.", kWait, lines));
    expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, from, "switch on");
    const std::string scheduling = "RetryService: scheduling to retry switching of device 101 in ";
    // The frame may reach the module before the harness has read the line that scheduled it.
    ASSERT_TRUE(daemon.waitForLine(scheduling, kWait, lines));
    const std::vector<std::string> log = daemon.lines();
    const auto back = std::find(log.begin() + std::ptrdiff_t(lines), log.end(), "EnOcean: The gateway answers again.");
    const auto release =
        std::find_if(back, log.end(), [&](const std::string& line) { return line.starts_with(scheduling); });
    ASSERT_NE(release, log.end());
    EXPECT_LE(std::stod(release->substr(scheduling.size())), 2.75) << *release;

    module.injectTelegram(rps, {0x70}, actuator + 1);
    EXPECT_TRUE(
        daemon.waitForLine("RetryService: desired switching of device 101 considered fulfilled.", kWait, lines));
}

// The app's switching, answered success while the module is silent, survives a stop of the
// hub: after the start it waits for the module again, goes out from the light's own sender once
// the module answers, and the light's status ends it.
TEST_F(SilentModuleE2eTest, AHeldCommandGoesOutAfterARestartOnceTheModuleAnswers)
{
    module.hang();
    std::size_t lines = daemon.lineCount();
    const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
    for (int command = 0; command < 3; ++command) EXPECT_EQ(AppFixture::answer(set)["success"], true);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(unconfirmedLine, kWait, lines));
    ASSERT_EQ(daemon.stop(), 0);

    lines = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_TRUE(daemon.waitForLine("RetryService: restoring held switching of device 101", kWait, lines));
    const std::size_t from = module.frameCount();
    module.recover();
    expectFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, from, "switch on");
    module.injectTelegram(rps, {0x70}, actuator + 1);
    ASSERT_TRUE(
        daemon.waitForLine("RetryService: desired switching of device 101 considered fulfilled.", kWait, lines));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(101, "power"), "on");
    EXPECT_EQ(stored(101, "heldCommand"), std::nullopt);
}

} // namespace
} // namespace e2e
