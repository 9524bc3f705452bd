// The write of the site's base ID into a module that holds another one, through the daemon,
// when the module loses the write or falls silent at it: what the module holds is read at once,
// and a relay's switching waits for the site's ID, then goes out from the relay's own sender.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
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

    // The app switches the relay on: its index among the module's frames from then on.
    std::size_t switchOn()
    {
        const std::size_t from = module.frameCount();
        const json set = {{"cmd", "set"}, {"component", "device"}, {"id", 101}, {"param", {{"power", "on"}}}};
        EXPECT_EQ(AppFixture::answer(set)["success"], true);
        return from;
    }

    // The frame that is the `count`-th write of the base ID; -1 when there is none.
    int baseIdWrite(std::size_t count) const
    {
        const std::vector<Bytes> frames = module.frames();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const Bytes data = EnOceanModule::dataOf(frames[index]);
            const bool isWrite = EnOceanModule::typeOf(frames[index]) == EnOceanModule::commonCommand &&
                                 !data.empty() && data[0] == EnOceanModule::writeBaseId;
            if (isWrite && --count == 0) return int(index);
        }
        return -1;
    }

    // No radio telegram among the frames before `to`: none left from the module's own ID.
    std::size_t radioFramesBefore(std::size_t to) const
    {
        const std::vector<Bytes> frames = module.frames();
        std::size_t count = 0;
        for (std::size_t index = 0; index < to && index < frames.size(); ++index)
            count += EnOceanModule::typeOf(frames[index]) == EnOceanModule::radioErp1;
        return count;
    }
};

// The module loses the first two writes of the site's base ID and answers every read at once.
// The read after each lost write is answered as a read: the base ID is known, the module's own,
// and the app sees the two IDs differ, not an unknown one. The write is made again 5 s after the
// first, 2 minutes after the second; meanwhile the relay's switching waits, and it goes out from
// the site's ID within the first back-off step of the write the module takes.
TEST_F(BaseIdWriteE2eTest, AReadAfterALostWriteTellsTheModulesOwnIdAndTheSwitchingWaitsForTheSites)
{
    module.loseBaseIdWrites(2);
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(5000)));
    ASSERT_TRUE(daemon.waitForLine(failedWriteLine(120000)));
    // Read at start and after each lost write (once more, a retry later, after an answer that a
    // loaded machine let come after the hub's wait).
    EXPECT_TRUE(eventually([&] { return daemon.countLines(moduleOwnBaseIdLine) >= 3; }));
    EXPECT_TRUE(eventually([&] { return errorCodes() == json::array({502}); })) << errorCodes();

    const std::size_t lines = daemon.lineCount();
    switchOn();
    EXPECT_TRUE(daemon.waitForLine(
        "EnOcean: device 101: telegram not sent, the gateway's base ID is not the site's yet.", kWait, lines));

    // The third write, two minutes after the second.
    ASSERT_TRUE(daemon.waitForLine(siteBaseIdLine, 150s, lines));
    // The test's app client answers no ping: the hub has dropped it while it was idle.
    app.close();
    ASSERT_TRUE(app.connect());
    EXPECT_TRUE(errorCodes().empty()) << errorCodes();
    const int taken = baseIdWrite(3);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(radioFramesBefore(std::size_t(taken)), 0u) << "a telegram from the module's own ID";
    const int switched =
        module.waitForFrame([](const Bytes& frame) { return isSwitchTelegram(frame, 1, 0x70); }, std::size_t(taken));
    ASSERT_GE(switched, 0);
    const std::vector<EnOceanModule::Received> received = module.received();
    EXPECT_LE(received[std::size_t(switched)].readAt - received[std::size_t(taken)].readAt, firstStep);
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 3u);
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
    EXPECT_EQ(radioFramesBefore(std::size_t(switched)), 0u) << "a telegram from the module's own ID";
}

} // namespace
} // namespace e2e
