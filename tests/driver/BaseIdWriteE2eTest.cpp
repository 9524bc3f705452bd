// The write of the site's base ID into a module that holds another one, through the daemon,
// when the module loses the write, falls silent at it or is exchanged while the hub runs: what
// the module holds is read at once, and a relay's switching waits for the site's ID, then goes
// out from the relay's own sender; a relay taught in meanwhile gets its sender as on the site's ID.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "harness/Eventually.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t actuator = 0x0199AA05u;
// The module's own ID, and the site's, whose relay obeys the sender 0xFF800001.
constexpr std::uint32_t moduleOwnBaseId = 0xFF900000u;
const std::string siteBaseIdLine = "EnOcean: Base address = 0xFF800000.";
const std::string moduleOwnBaseIdLine = "EnOcean: Base address = 0xFF900000. (10 changes left)";
// The shortest first back-off step of a switching, and its entry.
constexpr auto firstStep = 2750ms;

std::string failedWriteLine(int retryMs)
{
    return "EnOcean: The write of the base address 0xFF800000 failed on the line; writing it again in " +
           std::to_string(retryMs) + " ms once the gateway answers.";
}

// A taught-in relay, the device 101 at the radio ID actuator + 1 with the hub's sender offset 1,
// on a site whose base ID the module does not hold.
class BaseIdWriteE2eTest : public RadioFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(radioActuatorsScript(1, actuator, "FSR61", "NULL", "NULL", 1) +
                                             "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');"));
        ASSERT_TRUE(module.isOpen());
        module.setBaseId(moduleOwnBaseId);
        ASSERT_TRUE(module.plugInto(daemon));
    }

    // The app switches the relay: its index among the module's frames from then on.
    std::size_t switchTo(const char* power, const EnOceanModule& on)
    {
        const std::size_t from = on.frameCount();
        const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", power}}}};
        EXPECT_EQ(AppFixture::answer(set)["success"], true);
        return from;
    }
    std::size_t switchOn() { return switchTo("on", module); }

    // The frame of the module that is its `count`-th write of the base ID; -1 when there is none.
    static int baseIdWrite(const EnOceanModule& of, std::size_t count)
    {
        const std::vector<Bytes> frames = of.frames();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const Bytes data = EnOceanModule::dataOf(frames[index]);
            const bool isWrite = EnOceanModule::typeOf(frames[index]) == EnOceanModule::commonCommand &&
                                 !data.empty() && data[0] == EnOceanModule::writeBaseId;
            if (isWrite && --count == 0) return int(index);
        }
        return -1;
    }

    // The radio telegrams among the module's frames before `to`: none may leave from its own ID.
    static std::size_t radioFramesBefore(const EnOceanModule& of, std::size_t to)
    {
        const std::vector<Bytes> frames = of.frames();
        std::size_t count = 0;
        for (std::size_t index = 0; index < to && index < frames.size(); ++index)
            count += EnOceanModule::typeOf(frames[index]) == EnOceanModule::radioErp1;
        return count;
    }

    // Whether the relay's switching to `data` left the module, after its `count`-th write of the
    // base ID, from the site's ID within the first back-off step of that write, with no radio
    // telegram before the write.
    static ::testing::AssertionResult switchedAfterWrite(const EnOceanModule& of, std::size_t count, std::uint8_t data)
    {
        const int taken = baseIdWrite(of, count);
        if (taken < 0) return ::testing::AssertionFailure() << "no such write of the base ID";
        if (radioFramesBefore(of, std::size_t(taken)) != 0)
            return ::testing::AssertionFailure() << "a telegram from the module's own ID";
        const int switched = of.waitForFrame([data](const Bytes& frame) { return isSwitchTelegram(frame, 1, data); },
                                             std::size_t(taken));
        if (switched < 0) return ::testing::AssertionFailure() << "no switching from the site's ID";
        const std::vector<EnOceanModule::Received> received = of.received();
        const auto after = received[std::size_t(switched)].readAt - received[std::size_t(taken)].readAt;
        if (after > firstStep)
            return ::testing::AssertionFailure() << "switched " << after.count() << " ns after the write";
        return ::testing::AssertionSuccess();
    }
};

// Module A loses the first two writes of the site's base ID and answers every read at once. The
// read after each lost write is answered as a read: the base ID is known, the module's own, and
// the app sees the two IDs differ, not an unknown one; the write is made again 5 s after the
// first, and the relay's switching waits. A is then exchanged for module B, which holds another
// ID: found on the new line, B gets the write at once, and the switching goes out from the site's
// ID within the first back-off step of that write. So does one given while B, which took the
// site's ID, is exchanged for module C.
TEST_F(BaseIdWriteE2eTest, AModuleThatLosesTheWriteOrIsExchangedHoldsTheSwitchingUntilItHoldsTheSitesId)
{
    std::optional<EnOceanModule> moduleA(std::in_place), moduleB(std::in_place);
    moduleA->setBaseId(moduleOwnBaseId);
    moduleA->loseBaseIdWrites(2);
    ASSERT_TRUE(moduleA->plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(5000)));
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(120000)));
    // Read at start and after each lost write (once more, a retry later, after an answer that a
    // loaded machine let come after the hub's wait).
    EXPECT_TRUE(eventually([&] { return daemon.countLines(moduleOwnBaseIdLine) >= 3; }));
    EXPECT_TRUE(eventually([&] { return errorCodes() == json::array({502}); })) << errorCodes();
    std::size_t lines = daemon.lineCount();
    switchTo("on", *moduleA);
    EXPECT_TRUE(daemon.waitForLine(
        "EnOcean: device 101: telegram not sent, the gateway's base ID is not the site's yet.", kWait, lines));

    moduleB->setBaseId(0xFFA00000u);
    lines = daemon.lineCount();
    moduleA.reset();
    ASSERT_TRUE(moduleB->plugInto(daemon));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFFA00000. (10 changes left)", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(siteBaseIdLine, kWait, lines));
    EXPECT_TRUE(switchedAfterWrite(*moduleB, 1, 0x70));
    EXPECT_EQ(moduleB->commandCount(EnOceanModule::writeBaseId), 1u);
    EXPECT_TRUE(errorCodes().empty()) << errorCodes();

    module.setBaseId(0xFFB00000u);
    lines = daemon.lineCount();
    moduleB.reset();
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway device went away", kWait, lines));
    switchTo("off", module);
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_TRUE(daemon.waitForLine(siteBaseIdLine, kWait, lines));
    EXPECT_TRUE(switchedAfterWrite(module, 1, 0x50));
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
    EXPECT_TRUE(errorCodes().empty()) << errorCodes();
}

// The offset 2 is carried for the site's ID: an actuator of a home that a restore replaced still
// obeys it there. Module A, holding its own ID, loses the first two writes of the site's ID, so
// the site's ID waits two minutes; a relay added with its teach-in meanwhile gets the offset 3,
// the next never used on the site's ID, and its teach-in telegrams leave from it once module B,
// exchanged for A, holds the site's ID.
TEST_F(BaseIdWriteE2eTest, ARelayTaughtInWhileTheSitesIdWaitsGetsNoOffsetCarriedForIt)
{
    ASSERT_TRUE(
        SqliteFile(daemon.databasePath()).exec("INSERT INTO setting VALUES ('eoCarriedOffsets', 'FF800000:2');"));
    std::optional<EnOceanModule> moduleA(std::in_place);
    moduleA->setBaseId(moduleOwnBaseId);
    moduleA->loseBaseIdWrites(2);
    ASSERT_TRUE(moduleA->plugInto(daemon));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(120000)));
    json requestId;
    ASSERT_NE(startAdd("FSR14", requestId), 0);

    module.setBaseId(0xFFB00000u);
    const std::size_t lines = daemon.lineCount();
    moduleA.reset();
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway device went away", kWait, lines));
    ASSERT_TRUE(module.plugInto(daemon));
    ASSERT_TRUE(daemon.waitForLine(siteBaseIdLine, kWait, lines));
    const int write = baseIdWrite(module, 1);
    ASSERT_GE(write, 0);
    EXPECT_EQ(radioFramesBefore(module, std::size_t(write)), 0u) << "a telegram from the module's own ID";
    EXPECT_EQ(hex(firstRpsSender(module, std::size_t(write))), "FF800003");
}

// The module falls silent at the write of the site's base ID, losing it, and answers again a
// while later. Once it is heard again its base ID is read at once, the write made again, since
// the module still holds its own ID, and a switching given then goes out from the site's ID
// within the first back-off step.
TEST_F(BaseIdWriteE2eTest, AModuleSilentAtTheWriteHasItsBaseIdReadAndWrittenOnceItIsHeardAgain)
{
    module.hangAtBaseIdWrite();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(5000)));
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway does not answer"));
    EXPECT_EQ(errorCodes(), json::array({503, 504}));

    const std::size_t lines = daemon.lineCount();
    module.recover();
    ASSERT_TRUE(daemon.waitForLine("EnOcean: The gateway answers again.", kWait, lines));
    ASSERT_TRUE(daemon.waitForLine(siteBaseIdLine, kWait, lines));
    EXPECT_TRUE(daemon.waitForLine(moduleOwnBaseIdLine, 0ms, lines)) << "read before the write";
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
    EXPECT_EQ(module.baseId(), 0xFF800000u);
    EXPECT_TRUE(errorCodes().empty()) << errorCodes();

    const auto given = EnOceanModule::Clock::now();
    const std::size_t from = switchOn();
    const int switched = module.waitForFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, from);
    ASSERT_GE(switched, 0);
    EXPECT_LE(module.received()[std::size_t(switched)].readAt - given, firstStep);
    EXPECT_EQ(radioFramesBefore(module, std::size_t(switched)), 0u) << "a telegram from the module's own ID";
}

} // namespace
} // namespace e2e
