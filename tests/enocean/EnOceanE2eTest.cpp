#include "harness/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;
using namespace std::chrono_literals;

const std::string unknownBaseId =
    R"([{"code":503,"msg":"Could not get the address of the EnOcean gateway. Learning EnOcean devices will fail.","param":{}}])";
const std::string differentBaseId =
    R"([{"code":502,"msg":"The EnOcean gateway has a different address from the one previously used for this site.","param":{}}])";

class EnOceanLinkE2eTest : public e2e::AppFixture {
protected:
    // The error component, as the app reads it among the components.
    std::string errors()
    {
        return answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"error"}}}}})["param"]["error"].dump();
    }

    std::size_t indexOf(const std::string& text)
    {
        const std::vector<std::string> lines = daemon.lines();
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
               lines.begin();
    }

    EnOceanModule module;
};

// This module answers from a thread of the test: on a loaded machine an answer may come after
// the hub's wait, and the hub reads the base ID again at its next retry.
const std::string lateAnswer = "EnOcean: Timed out while waiting for base address.";

TEST_F(EnOceanLinkE2eTest, TheBaseIdIsReadAtStartAndTheSitesWrittenOnceWhenTheyDiffer)
{
    ASSERT_NO_FATAL_FAILURE(seedDatabase("INSERT INTO setting VALUES ('eoBaseAddr', 'FF900000');"));
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF900000. (9 changes left)"));
    // The module is asked while the container is built, before the store is loaded.
    EXPECT_LT(indexOf("MQTT client: broker is"), indexOf("EnOcean: Base address = 0xFF800000. (10 changes left)"));
    EXPECT_LT(indexOf("EnOcean: Base address = 0xFF800000. (10 changes left)"),
              indexOf("EnOcean: Base address = 0xFF900000. (9 changes left)"));
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
    // Read at start and once after the write, and once more after each late answer.
    EXPECT_EQ(module.commandCount(EnOceanModule::readBaseId), 2u + daemon.countLines(lateAnswer))
        << module.frameCount();
    EXPECT_EQ(errors(), "[]");
    ASSERT_EQ(daemon.stop(), 0);

    // The module now has the site's ID: nothing to write.
    const std::size_t secondStart = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF900000. (9 changes left)", e2e::kWait, secondStart));
    EXPECT_EQ(errors(), "[]");
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
}

TEST_F(EnOceanLinkE2eTest, AModulePluggedInLaterIsOpenedAtTheNextRetry)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("EnOcean: No gateway-devices found. Retrying in 5000 ms."));
    // Plugged in as soon as the first attempt failed: the next comes five seconds later, and on
    // a loaded machine the rest of the daemon's start (the broker's connection, the app's) may
    // take longer than that. Until the retry the app sees no error; after it, the base ID read.
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_TRUE(app.connect());
    EXPECT_LT(indexOf("MQTT client: broker is"), indexOf("EnOcean: No gateway-devices found."));
    EXPECT_EQ(errors(), "[]");
    // Opened at the retry: its base ID is asked for.
    ASSERT_TRUE(e2e::eventually([&] { return module.commandCount(EnOceanModule::readBaseId) > 0; }));
    const auto read = [&] { return daemon.countLines("EnOcean: Base address = 0xFF800000. (10 changes left)") +
                                   daemon.countLines(lateAnswer) > 0; };
    ASSERT_TRUE(e2e::eventually(read));
    // An answer after the hub's wait leaves the base ID to the read 5 s later.
    EXPECT_EQ(errors(), daemon.countLines(lateAnswer) > 0 ? unknownBaseId : "[]");
    EXPECT_EQ(daemon.countLines("No gateway-devices found. Retrying in 120000 ms."), 0u);
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(EnOceanLinkE2eTest, AModuleThatGivesNoBaseIdIsReportedAndTheAppStillServed)
{
    for (EnOceanModule::Answer mode : {EnOceanModule::Answer::Silent, EnOceanModule::Answer::Refuse}) {
        module.setAnswer(mode);
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Timed out while waiting for base address. Retrying in 5000 ms."));
        EXPECT_EQ(errors(), unknownBaseId);
        EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["success"], true);
        EXPECT_EQ(daemon.stop(), 0);
    }
}

TEST_F(EnOceanLinkE2eTest, AModuleThatRefusesTheSitesBaseIdIsReported)
{
    ASSERT_NO_FATAL_FAILURE(seedDatabase("INSERT INTO setting VALUES ('eoBaseAddr', 'FF900000');"));
    module.setBaseIdWriteCode(4);
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine(
        "EnOcean: EnOceanBaseAddressHandler::updateGatewayBaseAddr(): Gateway returned error code: 4"));
    EXPECT_EQ(errors(), differentBaseId);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
}

// A rocker telegram from the sender, as the module passes it on.
Bytes telegram(std::uint32_t sender)
{
    return EnOceanModule::frame(EnOceanModule::radioErp1,
                                {0xF6, 0x50, std::uint8_t(sender >> 24), std::uint8_t(sender >> 16),
                                 std::uint8_t(sender >> 8), std::uint8_t(sender), 0x30},
                                {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x48, 0});
}

std::string droppedLine(std::uint32_t sender)
{
    char id[9];
    std::snprintf(id, sizeof id, "%08X", sender);
    return std::string("EnOcean: processing [RORG=0xF6, Sender=0x") + id + ", Data=0x50, Power=-72dBm (medium)] - dropped";
}

Bytes part(const Bytes& bytes, std::size_t from, std::size_t to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Each stream is followed by a good telegram of its own sender. Its pieces go out one write
// each, with the pause between them.
struct Stream {
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<std::uint32_t> delivered;
    std::chrono::milliseconds pause = 0ms;
};

// A module unplugged and plugged in again (here: a new pseudo-terminal at the same path) is
// opened again after the first retry delay, its base ID is read again and its telegrams flow.
TEST_F(EnOceanLinkE2eTest, ARepluggedModuleIsOpenedAgainAndItsBaseIdRead)
{
    std::optional<EnOceanModule> first(std::in_place);
    ASSERT_NO_FATAL_FAILURE(seedDatabase("INSERT INTO setting VALUES ('loglevel', 'debug');"));
    ASSERT_TRUE(first->plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000. (10 changes left)"));

    first.reset();
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway device went away (hang-up); closing it. Retrying in 5000 ms."));
    const std::size_t replugged = daemon.lineCount();
    module.setBaseId(0xFF900000u, 9);
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF900000. (9 changes left)"));
    module.inject(telegram(0x02000001u));
    EXPECT_TRUE(daemon.waitForLine(droppedLine(0x02000001u)));
    EXPECT_EQ(daemon.countLines("EnOcean: The gateway device went away"), 1u);
    EXPECT_EQ(module.commandCount(EnOceanModule::readBaseId), 1u + daemon.countLines(lateAnswer, replugged));
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(EnOceanLinkE2eTest, ByteStreamsEndWithTheirTelegramsDeliveredAndTheLinkWorking)
{
    const Bytes one = telegram(0x02000001u), two = telegram(0x02000002u);
    const Bytes longHeader = part(EnOceanModule::frame(1, Bytes(0xFFFF), Bytes(0xFF)), 0, 6);
    const std::vector<Stream> streams{
        {"split", {part(one, 0, 3), part(one, 3, 9), part(one, 9, one.size())}, {0x02000001u}},
        {"noise before a frame", {Bytes{0x00, 0x11, 0x55, 0x00}, one}, {0x02000001u}},
        {"bad header CRC", {withByte(one, 5, 0x00), two}, {0x02000002u}},
        {"bad body CRC", {withByte(one, one.size() - 1, 0x00), two}, {0x02000002u}},
        {"oversized announced length", {longHeader, one}, {0x02000001u}},
        {"cut off, then a frame", {part(one, 0, 10), two}, {0x02000002u}},
        // Longer than the receiver waits for the rest of a body.
        {"cut off and never finished", {part(one, 0, 10), two}, {0x02000002u}, 150ms},
    };
    ASSERT_NO_FATAL_FAILURE(seedDatabase("INSERT INTO setting VALUES ('loglevel', 'debug');"));
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000."));
    // The store's settings are read after the base ID: from their line on, the telegrams are logged.
    ASSERT_TRUE(daemon.waitForLine("LogLevel: setting loglevel 'debug'"));

    std::uint32_t marker = 0x03000000u;
    for (const Stream& stream : streams) {
        const std::size_t from = daemon.lineCount();
        for (const Bytes& piece : stream.pieces) {
            module.inject(piece);
            ASSERT_TRUE(module.waitUntilSent());
            std::this_thread::sleep_for(stream.pause);
        }
        module.inject(telegram(++marker));
        ASSERT_TRUE(daemon.waitForLine(droppedLine(marker), e2e::kWait, from)) << stream.what;
        // The radio's lines only: others, such as the broker's connection, come when they come.
        const std::vector<std::string> lines = daemon.lines(e2e::startingWith("EnOcean: "), from);
        std::vector<std::string> expected;
        for (std::uint32_t sender : stream.delivered) expected.push_back(droppedLine(sender));
        expected.push_back(droppedLine(marker));
        EXPECT_EQ(lines, expected) << stream.what;
    }
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
