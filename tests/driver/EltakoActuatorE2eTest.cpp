// The blind and dimmer actuators through the daemon: a module on a pseudo-terminal plays the
// gateway, and the test plays the actuators behind it, answering the telegrams the hub writes
// with the status telegrams the actuators send. Commands come over the bus and the app.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "util/Base64.h"

namespace e2e {
namespace {

using nlohmann::json;

// The module's base ID; with no shared offset set, the first actuator sends from base + 1.
constexpr std::uint32_t firstSender = 0xFF800001;

// A 4BS telegram the hub wrote with the data bytes, from the sender.
auto fourBsFrom(std::uint32_t sender, const Bytes& data)
{
    return [sender, data](const Bytes& frame) {
        const Bytes radio = EnOceanModule::dataOf(frame);
        if (EnOceanModule::typeOf(frame) != EnOceanModule::radioErp1 || radio.size() != 10) return false;
        const std::uint32_t from = std::uint32_t(radio[5]) << 24 | radio[6] << 16 | radio[7] << 8 | radio[8];
        return radio[0] == fourBs && Bytes(radio.begin() + 1, radio.begin() + 5) == data && from == sender;
    };
}

class EltakoActuatorE2eTest : public RadioFixture {
protected:
    void TearDown() override { app.expectSingleResponses(); }

    // Waits for the hub to write the 4BS telegram after the first `from` frames; the count of
    // frames up to and including it, or 0.
    std::size_t written(std::uint32_t sender, const Bytes& data, std::size_t from)
    {
        const int index = module.waitForFrame(fourBsFrom(sender, data), from);
        EXPECT_GE(index, 0) << "no telegram " << ::testing::PrintToString(data);
        return index < 0 ? 0 : std::size_t(index) + 1;
    }

    void command(std::uint32_t address, const char* type, const char* valueType, const json& value)
    {
        const json message{{"type", type},   {"serv", "out_lvl_switch"}, {"val_t", valueType}, {"val", value},
                           {"props", json::object()},{"tags", json::array()},    {"src", "app"},       {"ver", "1"},
                           {"uid", "e2e-1"}, {"corid", ""},              {"ctime", "2026-01-01T00:00:00+0000"}};
        EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:" + hex(address),
                                message.dump()));
    }

    // Adds a blind and teaches it in: its teach-in goes out from `sender` and the blind
    // answers. The device's id.
    std::int64_t teachInBlind(std::uint32_t sender, std::uint32_t blind)
    {
        const std::size_t from = module.frameCount();
        json requestId;
        const std::int64_t id = startAdd("FSB61", requestId);
        written(sender, {0xFF, 0xF8, 0x0D, 0x80}, from);
        module.injectTelegram(rps, {0x02}, blind);
        EXPECT_EQ(finalAnswer(requestId)["success"], true);
        return id;
    }

    std::optional<std::string> setting(const char* name)
    {
        return SqliteFile(daemon.databasePath())
            .scalar(std::string("SELECT settingValue FROM setting WHERE settingName = '") + name + "';");
    }

    // The next event of the actuator's level service with the type and value, after `from`.
    bool reported(std::uint32_t address, const char* type, const json& value, std::size_t from)
    {
        const std::string topic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_lvl_switch/ad:" + hex(address);
        return bus
            .waitFor(
                [&](const MqttMessage& message) {
                    const json event = json::parse(message.payload, nullptr, false);
                    return message.topic == topic && event.value("type", "") == type && event.value("val", json()) == value;
                },
                kWait, from)
            .has_value();
    }
};

// The blind: its teach-in, a run to 40 % from rest, a new target while it runs, a stop, a move
// started at the actuator itself, and its position kept across a restart.
TEST_F(EltakoActuatorE2eTest, BlindRunsToItsTargetsAndKeepsItsPosition)
{
    const std::uint32_t blind = 0x01B0F001;
    json requestId;
    const std::int64_t id = startAdd("FSB61", requestId);
    std::size_t frames = written(firstSender, {0xFF, 0xF8, 0x0D, 0x80}, 0);
    frames = written(firstSender, {0x00, 0x00, 0x02, 0x08}, frames);
    module.injectTelegram(rps, {0x02}, blind); // the start of that run down
    ASSERT_EQ(finalAnswer(requestId)["success"], true);

    // 40 % is 12 s up from the bottom; the actuator starts and reports 12 s run.
    std::size_t events = bus.count();
    EXPECT_EQ(answer({{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"position", 40}}}})["success"],
              true);
    frames = written(firstSender, {0x00, 0x0C, 0x01, 0x08}, frames);
    module.injectTelegram(rps, {0x01}, blind);
    module.injectTelegram(fourBs, {0x00, 0x78, 0x01, 0x0A}, blind);
    EXPECT_TRUE(reported(blind, "evt.lvl.report", 40, events));

    // To 80 %, then to 20 % while running: stopped after 3 s, then 9 s down from 50 %.
    command(blind, "cmd.lvl.set", "int", 80);
    frames = written(firstSender, {0x00, 0x0C, 0x01, 0x08}, frames);
    module.injectTelegram(rps, {0x01}, blind);
    ASSERT_TRUE(shows(id, "moveState", "opening"));
    command(blind, "cmd.lvl.set", "int", 20);
    frames = written(firstSender, {0x00, 0x00, 0x00, 0x08}, frames);
    module.injectTelegram(fourBs, {0x00, 0x1E, 0x01, 0x0A}, blind);
    frames = written(firstSender, {0x00, 0x09, 0x02, 0x08}, frames);
    events = bus.count();
    module.injectTelegram(rps, {0x02}, blind);
    module.injectTelegram(fourBs, {0x00, 0x5A, 0x02, 0x0A}, blind);
    EXPECT_TRUE(reported(blind, "evt.lvl.report", 20, events));

    command(blind, "cmd.lvl.stop", "null", nullptr);
    frames = written(firstSender, {0x00, 0x00, 0x00, 0x08}, frames);

    // Moved at the actuator: up to the top end.
    events = bus.count();
    module.injectTelegram(rps, {0x01}, blind);
    module.injectTelegram(rps, {0x70}, blind);
    EXPECT_TRUE(reported(blind, "evt.lvl.report", 100, events));
    EXPECT_EQ(device(id)["param"]["position"], 100);

    // Down by 6 s at the actuator: 80 %, which a restart keeps.
    events = bus.count();
    module.injectTelegram(rps, {0x02}, blind);
    module.injectTelegram(fourBs, {0x00, 0x3C, 0x02, 0x0A}, blind);
    EXPECT_TRUE(reported(blind, "evt.lvl.report", 80, events));
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "msCurrentFromBottom"), "24000");
    EXPECT_EQ(stored(id, "offset"), "1");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(device(id)["param"]["position"], 80);
}

// A run the module took without answering may have reached the blind: it is answered success
// and followed as under way, though the actuator's start report is lost on the air, until the
// actuator reports the time it ran.
TEST_F(EltakoActuatorE2eTest, ABlindRunTheModuleDidNotConfirmIsFollowedAsUnderWay)
{
    const std::uint32_t blind = 0x01B0F001;
    const std::int64_t id = teachInBlind(firstSender, blind);
    // The teach-in's run down ends at the bottom: the blind is at rest there.
    std::size_t events = bus.count();
    module.injectTelegram(rps, {0x50}, blind);
    ASSERT_TRUE(reported(blind, "evt.lvl.report", 0, events));
    const std::size_t frames = module.frameCount();
    const std::size_t lines = daemon.lineCount();
    module.setAnswer(EnOceanModule::Answer::MissFirstOfBurst);

    // 40 % is 12 s up from the bottom.
    EXPECT_EQ(answer({{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"position", 40}}}})["success"],
              true);
    written(firstSender, {0x00, 0x0C, 0x01, 0x08}, frames);
    EXPECT_TRUE(daemon.waitForLine("telegram written to the gateway, which did not confirm it", kWait, lines));
    EXPECT_TRUE(shows(id, "moveState", "opening"));

    events = bus.count();
    module.injectTelegram(fourBs, {0x00, 0x78, 0x01, 0x0A}, blind);
    EXPECT_TRUE(reported(blind, "evt.lvl.report", 40, events));
    EXPECT_TRUE(shows(id, "moveState", "stopped"));
    EXPECT_EQ(device(id)["param"]["position"], 40);
}

// Offsets of actuators gone are handed out last: an unlearned device keeps its offset
// reserved, and a deleted device's actuator still obeys its sender ID, also after a restart.
TEST_F(EltakoActuatorE2eTest, ANewTeachInTakesAnOffsetNeverUsedBefore)
{
    const std::uint32_t first = 0x01B0F011, second = 0x01B0F012, third = 0x01B0F013;
    const std::int64_t unlearned = teachInBlind(firstSender, first);
    const std::int64_t deleted = teachInBlind(firstSender + 1, second);
    EXPECT_EQ(answer({{"cmd", "unlrn"}, {"component", "device"}, {"id", unlearned}, {"param", nullptr}})["success"], true);
    EXPECT_EQ(answer({{"cmd", "delete"}, {"component", "device"}, {"id", deleted}, {"param", nullptr}})["success"], true);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(unlearned, "offset"), "1");
    EXPECT_EQ(stored(unlearned, "deviceAddr"), std::nullopt);
    EXPECT_EQ(setting("eoFreedOffsets"), "2");

    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t added = teachInBlind(firstSender + 2, third);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(added, "offset"), "3");
    EXPECT_EQ(stored(added, "deviceAddr"), hex(third));
    EXPECT_EQ(setting("eoFreedOffsets"), "2");
}

// The actuators of a home that a restore or a factory reset replaces still obey their offsets:
// every offset in use before is carried with the module's base ID, the restored home's own are
// in use again, and a new teach-in takes an offset never used. What is carried outlives the
// restart that follows.
TEST_F(EltakoActuatorE2eTest, ARestoreOrResetLeavesTheOffsetsOfTheHomeItReplacesForLast)
{
    teachInBlind(firstSender, 0x01B0F031);
    const std::int64_t second = teachInBlind(firstSender + 1, 0x01B0F032);
    const json exported = answer({{"cmd", "get"}, {"component", "config"}, {"id", nullptr}});
    ASSERT_EQ(exported["success"], true);
    teachInBlind(firstSender + 2, 0x01B0F033);

    ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "config"}, {"param", exported["param"]}})["success"], true);
    EXPECT_EQ(device(second)["lrn"], true);
    const std::int64_t afterRestore = teachInBlind(firstSender + 3, 0x01B0F034);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(afterRestore, "offset"), "4");
    EXPECT_EQ(setting("eoCarriedOffsets"), "FF800000:3");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(answer({{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}})["success"], true);
    const std::int64_t afterReset = teachInBlind(firstSender + 4, 0x01B0F035);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(afterReset, "offset"), "5");
    EXPECT_EQ(setting("eoCarriedOffsets"), "FF800000:3,1,2,4");
}

// A restore of a home that names another base ID, on a module that takes it or refuses it.
struct BaseIdWriteCase {
    const char* name;
    std::uint8_t writeCode;
    const char* baseIdLine; // the module's base ID, read after the write
    bool differentBaseIdOffered;
    std::uint32_t firstTeachInSender;
};

// Its name, as the test lists show the case.
void PrintTo(const BaseIdWriteCase& c, std::ostream* out)
{
    *out << c.name;
}

// Two relays of the home on the offsets 1 and 2, taught in on the module's base ID FF800000.
class HomeOfTwoRelays : public EltakoActuatorE2eTest {
protected:
    void startHome(std::uint8_t baseIdWriteCode)
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(
            "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
            "(1, 'FSR61', NULL, NULL, NULL, NULL), (2, 'FSR61', NULL, NULL, NULL, NULL);"
            "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
            "(1, 'deviceAddr', '0199AC01'), (1, 'offset', '1'), (2, 'deviceAddr', '0199AC02'), (2, 'offset', '2');"
            "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');"));
        module.setBaseIdWriteCode(baseIdWriteCode);
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // The export of this home turned into another one: no devices, no order of freed offsets
    // and the base ID given.
    json anotherHome(const std::string& baseId = "FF900000")
    {
        const json exported = answer({{"cmd", "get"}, {"component", "config"}, {"id", nullptr}});
        EXPECT_EQ(exported["success"], true);
        json home = exported["param"];
        const auto bytes = HL::base64::decodeWhole(home["tessarin"]["db"].get<std::string>());
        EXPECT_TRUE(bytes);
        if (!bytes) return home;
        const std::filesystem::path copy = daemon.root() / "another-home.sqlite";
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        EXPECT_TRUE(SqliteFile(copy).exec("DELETE FROM deviceproperty; DELETE FROM device;"
                                          "DELETE FROM setting WHERE settingName = 'eoFreedOffsets';"
                                          "UPDATE setting SET settingValue = '" +
                                          baseId + "' WHERE settingName = 'eoBaseAddr';"));
        std::ifstream file(copy, std::ios::binary);
        const std::vector<std::uint8_t> changed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::string text(HL::base64::encodedSize(changed.size()), '\0');
        text.resize(HL::base64::encode(changed.data(), changed.size(), text.data()));
        home["tessarin"]["db"] = text;
        return home;
    }

    // Restores the home and waits until the module's base ID is read after it.
    void restore(const json& home, const char* baseIdLine)
    {
        const std::size_t lines = daemon.lineCount();
        ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "config"}, {"param", home}})["success"], true);
        ASSERT_TRUE(daemon.waitForLine(baseIdLine, kWait, lines));
    }

    // From home B on FF900000: after a restart the backup of this home without its relays has
    // the module take FF800000 back, and the first teach-in there comes from the offset 3, never
    // used on it (the removed relays, still in the wall, obey the offsets 1 and 2).
    void returnAndExpectANeverUsedSender(const json& homeWithoutTheRelays)
    {
        ASSERT_EQ(daemon.stop(), 0);
        const std::size_t lines = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF900000.", kWait, lines));
        ASSERT_NO_FATAL_FAILURE(restore(homeWithoutTheRelays, "EnOcean: Base address = 0xFF800000. (8 changes left)"));

        const std::size_t from = module.frameCount();
        json requestId;
        startAdd("FSR61", requestId);
        EXPECT_EQ(hex(firstRpsSender(module, from)), hex(0xFF800003));
    }
};

class RestoreOnAModule : public HomeOfTwoRelays, public ::testing::WithParamInterface<BaseIdWriteCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startHome(GetParam().writeCode)); }
};

// The relays of the replaced home still obey the offsets 1 and 2 of the base ID FF800000. A
// module that refuses the restored home's base ID keeps FF800000, and a new teach-in takes an
// offset never used on it; one that takes FF900000 offers every offset anew.
TEST_P(RestoreOnAModule, TheFirstTeachInComesFromASenderNoRelayObeys)
{
    ASSERT_NO_FATAL_FAILURE(restore(anotherHome(), GetParam().baseIdLine));
    const json errors =
        answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"error"}}}}})["param"]["error"];
    EXPECT_EQ(errors.size() == 1 && errors[0]["code"] == 502, GetParam().differentBaseIdOffered) << errors.dump();

    const std::size_t from = module.frameCount();
    json requestId;
    startAdd("FSR61", requestId);
    EXPECT_EQ(hex(firstRpsSender(module, from)), hex(GetParam().firstTeachInSender));
}

INSTANTIATE_TEST_SUITE_P(
    , RestoreOnAModule,
    ::testing::Values(
        BaseIdWriteCase{"Refused", 2, "EnOcean: Base address = 0xFF800000. (10 changes left)", true, 0xFF800003},
        BaseIdWriteCase{"Taken", 0, "EnOcean: Base address = 0xFF900000. (9 changes left)", false, 0xFF900001}),
    ::testing::PrintToStringParamName());

class ReturnToAnOldBaseId : public HomeOfTwoRelays {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startHome(0)); }
};

// Home B, restored over this one, has the module take FF900000; after a restart a backup of
// this home without its relays has it take FF800000 back. The removed relays, still in the
// wall, obey the offsets 1 and 2 of FF800000 all along: the first teach-in of the old base ID
// comes from an offset never used on it.
TEST_F(ReturnToAnOldBaseId, TheOffsetsCarriedForItAreSetAsideOnItAgain)
{
    const json homeWithoutTheRelays = anotherHome("FF800000");
    ASSERT_NO_FATAL_FAILURE(restore(anotherHome("FF900000"), "EnOcean: Base address = 0xFF900000. (9 changes left)"));
    returnAndExpectANeverUsedSender(homeWithoutTheRelays);
}

class RestoreWhileTheBaseIdIsUnknown : public HomeOfTwoRelays {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startHome(0)); }
};

// After a restart the module does not answer the read of its base ID, and home B is restored
// meanwhile; once it answers it takes B's FF900000, and after a restart a backup of this home
// without its relays has it take FF800000 back. The relays, still in the wall, obey the offsets
// 1 and 2 of FF800000 all along: the first teach-in there comes from an offset never used on it.
TEST_F(RestoreWhileTheBaseIdIsUnknown, TheReplacedHomesOffsetsStayWithItsOwnBaseId)
{
    const json homeWithoutTheRelays = anotherHome("FF800000");
    const json homeB = anotherHome("FF900000");
    ASSERT_EQ(daemon.stop(), 0);
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::size_t lines = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(
        daemon.waitForLine("EnOcean: Timed out while waiting for base address. Retrying in 5000 ms.", kWait, lines));
    ASSERT_EQ(answer({{"cmd", "edit"}, {"component", "config"}, {"param", homeB}})["success"], true);
    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF900000. (9 changes left)", kWait, lines));
    returnAndExpectANeverUsedSender(homeWithoutTheRelays);
}

// A blind that another device owns, moving for it while a new blind is taught in, is not
// taken for the new one.
TEST_F(EltakoActuatorE2eTest, BlindTeachInSkipsABlindAnotherDeviceOwns)
{
    const std::uint32_t owned = 0x01B0F021, fresh = 0x01B0F022;
    const std::int64_t first = teachInBlind(firstSender, owned);
    const std::size_t from = module.frameCount();
    json requestId;
    const std::int64_t second = startAdd("FSB61", requestId);
    written(firstSender + 1, {0xFF, 0xF8, 0x0D, 0x80}, from);
    module.injectTelegram(rps, {0x02}, owned);
    module.injectTelegram(rps, {0x02}, fresh);
    ASSERT_EQ(finalAnswer(requestId)["success"], true);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(first, "deviceAddr"), hex(owned));
    EXPECT_EQ(stored(second, "deviceAddr"), hex(fresh));
}

// The dimmer: its teach-in, levels and switching with the exact telegrams, and every status
// reported, the same one again too.
TEST_F(EltakoActuatorE2eTest, DimmerTeachInCommandsAndStatus)
{
    const std::uint32_t dimmer = 0x01B0E001;
    json requestId;
    const std::int64_t id = startAdd("FUD61", requestId);
    std::size_t frames = written(firstSender, {0x02, 0x00, 0x00, 0x00}, 0);
    frames = written(firstSender, {0xE0, 0x40, 0x0D, 0x80}, frames);
    frames = written(firstSender, {0x02, 0x2D, 0x01, 0x09}, frames);
    module.injectTelegram(fourBs, {0x02, 0x2D, 0x00, 0x09}, dimmer); // confirms the dim to 45
    EXPECT_TRUE(progressed(requestId, 1));
    frames = written(firstSender, {0x02, 0x00, 0x01, 0x08}, frames);
    module.injectTelegram(fourBs, {0x02, 0x00, 0x00, 0x08}, dimmer); // and follows the off
    ASSERT_EQ(finalAnswer(requestId)["success"], true);

    std::size_t events = bus.count();
    command(dimmer, "cmd.lvl.set", "int", 50);
    frames = written(firstSender, {0x02, 0x32, 0x00, 0x09}, frames);
    module.injectTelegram(fourBs, {0x02, 0x32, 0x00, 0x09}, dimmer);
    EXPECT_TRUE(reported(dimmer, "evt.lvl.report", 50, events));
    EXPECT_EQ(device(id)["param"]["dimValue"], 50);

    events = bus.count();
    command(dimmer, "cmd.binary.set", "bool", false);
    frames = written(firstSender, {0x02, 0x32, 0x01, 0x08}, frames);
    module.injectTelegram(fourBs, {0x02, 0x00, 0x00, 0x08}, dimmer);
    EXPECT_TRUE(reported(dimmer, "evt.binary.report", false, events));
    events = bus.count();
    module.injectTelegram(rps, {0x50}, dimmer); // unchanged, still reported
    EXPECT_TRUE(reported(dimmer, "evt.binary.report", false, events));

    const json switched = answer({{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"power", "on"}}}});
    EXPECT_EQ(switched["success"], true) << switched.dump();
    frames = written(firstSender, {0x02, 0x32, 0x01, 0x09}, frames);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(stored(id, "deviceAddr"), hex(dimmer));
    EXPECT_EQ(stored(id, "dimValue"), "50");
    EXPECT_EQ(stored(id, "power"), std::nullopt);

    // On at a level nobody knows, as an RPS status leaves it: switched on at full level.
    ASSERT_TRUE(SqliteFile(daemon.databasePath())
                    .exec("UPDATE deviceproperty SET propertyValue = '-1' WHERE propertyName = 'dimValue' AND deviceId = " +
                          std::to_string(id) + ";"));
    ASSERT_NO_FATAL_FAILURE(start());
    frames = module.frameCount();
    EXPECT_EQ(answer({{"cmd", "set"}, {"component", "device"}, {"id", id}, {"param", {{"power", "on"}}}})["success"],
              true);
    written(firstSender, {0x02, 0x64, 0x01, 0x09}, frames);
}

// A teach-in cancelled after it picked a dimmer lets go of it: once the device is taught in
// to another dimmer, the first one's status is not taken for its own.
TEST_F(EltakoActuatorE2eTest, AbandonedDimmerTeachInForgetsItsCandidate)
{
    const std::uint32_t picked = 0x01B0E005, taught = 0x01B0E006;
    const json added = answer(
        {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FUD14"}, {"lrn", false}}}});
    const std::int64_t id = added["param"]["id"].get<std::int64_t>();

    json learn = submit({{"cmd", "lrn"}, {"component", "device"}, {"id", id}, {"param", nullptr}});
    std::size_t frames = written(firstSender, {0x02, 0x2D, 0x01, 0x09}, 0);
    module.injectTelegram(fourBs, {0x02, 0x2D, 0x00, 0x09}, picked);
    EXPECT_TRUE(progressed(learn, 1));
    EXPECT_EQ(answer({{"cmd", "lrn"}, {"component", "device"}, {"id", nullptr}, {"param", nullptr}})["success"], true);
    EXPECT_EQ(finalAnswer(learn)["success"], false);

    learn = submit({{"cmd", "lrn"}, {"component", "device"}, {"id", id}, {"param", nullptr}});
    frames = written(firstSender, {0x02, 0x2D, 0x01, 0x09}, frames);
    module.injectTelegram(fourBs, {0x02, 0x2D, 0x00, 0x09}, taught);
    frames = written(firstSender, {0x02, 0x00, 0x01, 0x08}, frames);
    module.injectTelegram(fourBs, {0x02, 0x00, 0x00, 0x08}, taught);
    ASSERT_EQ(finalAnswer(learn)["success"], true);

    const std::size_t events = bus.count();
    module.injectTelegram(fourBs, {0x02, 0x5A, 0x00, 0x09}, picked);
    module.injectTelegram(fourBs, {0x02, 0x14, 0x00, 0x09}, taught);
    const std::optional<MqttMessage> first = bus.waitFor(
        [](const MqttMessage& message) {
            return message.topic.find("sv:out_lvl_switch") != std::string::npos &&
                   json::parse(message.payload, nullptr, false).value("type", "") == "evt.lvl.report";
        },
        kWait, events);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(first->payload)["val"], 20);
    EXPECT_EQ(device(id)["param"]["dimValue"], 20);
}

} // namespace
} // namespace e2e
