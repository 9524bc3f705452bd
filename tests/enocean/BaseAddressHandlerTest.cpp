#include "RadioLink.h"
#include "enocean/OwedAnswers.h"

#include "enums/ErrorList.h"
#include "harness/EnOceanModule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;
using EnOcean::Address;
using State = EnOcean::BaseAddressHandler::SiteBaseIdState;

const Bytes readBaseIdFrame{0x55, 0x00, 0x01, 0x00, 0x05, 0x70, 0x08, 0x38};

Bytes writeBaseIdFrame(std::uint32_t id)
{
    return EnOceanModule::frame(EnOceanModule::commonCommand,
                                {0x07, std::uint8_t(id >> 24), std::uint8_t(id >> 16), std::uint8_t(id >> 8), std::uint8_t(id)});
}

// The store, the gateway and the handler, built when the test has set the module up.
class BaseAddressHandlerTest : public PluggedModule, public ::testing::Test {
protected:
    void SetUp() override { storage.setSetting("eoBaseAddr", ""); }

    std::string start()
    {
        ::testing::internal::CaptureStdout();
        gateway.emplace(&TestClock::now, moduleAnswerWaitMs);
        handler.emplace(storage, *gateway, &TestClock::now);
        return ::testing::internal::GetCapturedStdout();
    }

    // The settings as a load reads them.
    std::string readSettings(const std::string& value)
    {
        storage.setSetting("eoBaseAddr", value);
        ::testing::internal::CaptureStdout();
        handler->onSettingsRead();
        return ::testing::internal::GetCapturedStdout();
    }

    std::string update()
    {
        ::testing::internal::CaptureStdout();
        handler->update(true);
        return ::testing::internal::GetCapturedStdout();
    }

    Json::Value errors()
    {
        ErrorList list;
        handler->getErrors(list);
        return list.json();
    }

    EventHub eventHub;
    DataStorage storage{eventHub};
    std::optional<Gateway> gateway;
    std::optional<EnOcean::BaseAddressHandler> handler;
};

TEST_F(BaseAddressHandlerTest, TheBaseIdIsReadOnceAtStart)
{
    EXPECT_EQ(start(), "EnOcean: Base address = 0xFF800000. (10 changes left)\n");
    EXPECT_EQ(handler->baseAddress(), Address(0xFF800000u));
    EXPECT_EQ(handler->writesLeft(), 10);
    EXPECT_EQ(module.frames(), std::vector<Bytes>{readBaseIdFrame});
    EXPECT_TRUE(errors().empty());

    TestClock::advance(200000);
    EXPECT_EQ(update(), "");
    EXPECT_TRUE(handler->update(false));
    EXPECT_EQ(module.frameCount(), 1u);
}

TEST_F(BaseAddressHandlerTest, ASilentModuleIsAskedAfterFiveSecondsThenEveryTwoMinutes)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::string timedOut = "EnOcean: Gateway::awaitResponsePacket: Timed out waiting for response from gateway.\n";
    EXPECT_EQ(start(), timedOut + "EnOcean: Timed out while waiting for base address. Retrying in 5000 ms.\n");
    const Json::Value unknown = errors();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0]["code"].asInt(), 503);
    EXPECT_EQ(unknown[0]["msg"], "Could not get the address of the EnOcean gateway. Learning EnOcean devices will fail.");
    EXPECT_EQ(unknown[0]["param"], Json::Value(Json::objectValue));

    TestClock::advance(4999);
    EXPECT_EQ(update(), "");
    TestClock::advance(1);
    EXPECT_EQ(update(), timedOut + "EnOcean: Timed out while waiting for base address. Retrying in 120000 ms.\n");
    TestClock::advance(119999);
    EXPECT_EQ(update(), "");
    EXPECT_EQ(module.commandCount(EnOceanModule::readBaseId), 2u);

    module.setAnswer(EnOceanModule::Answer::Normal);
    TestClock::advance(1);
    EXPECT_EQ(update(), "EnOcean: Base address = 0xFF800000. (10 changes left)\n");
    EXPECT_TRUE(errors().empty());
}

// A module that lets three sends in a row go unanswered counts as silent, and the commands to
// its radio devices wait: the app's error component says so until the module answers again.
TEST_F(BaseAddressHandlerTest, ASilentModuleIsAnErrorUntilItAnswersAgain)
{
    start();
    const std::uint8_t readBaseId = EnOceanModule::readBaseId;
    const Packet read = Packet::makeCommonCommand(&readBaseId, 1);
    module.setAnswer(EnOceanModule::Answer::Silent);
    ::testing::internal::CaptureStdout();
    for (int send = 1; send <= 3; ++send) {
        EXPECT_TRUE(errors().empty()) << send;
        gateway->send(read);
    }
    ::testing::internal::GetCapturedStdout();
    const Json::Value silent = errors();
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0]["code"].asInt(), 504);
    EXPECT_EQ(silent[0]["msg"], "The EnOcean gateway does not answer: there is a problem with the EnOcean module. "
                                "Switching and dimming of EnOcean devices wait until it answers again.");
    EXPECT_EQ(silent[0]["param"], Json::Value(Json::objectValue));

    // What the silent module owed is lost by the time it answers again.
    TestClock::advance(OwedAnswers::writeOffMs);
    module.setAnswer(EnOceanModule::Answer::Normal);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(gateway->sendNoWait(read));
    EXPECT_TRUE(gateway->awaitResponsePacket());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "EnOcean: The gateway answers again.\n");
    EXPECT_TRUE(errors().empty());
}

// A refusal carries a return code only: it is no base ID.
TEST_F(BaseAddressHandlerTest, ARefusalCountsAsNoAnswer)
{
    module.setAnswer(EnOceanModule::Answer::Refuse);
    EXPECT_EQ(start(), "EnOcean: Timed out while waiting for base address. Retrying in 5000 ms.\n");
    EXPECT_TRUE(handler->baseAddress().isNone());
}

TEST_F(BaseAddressHandlerTest, WithoutAModuleNothingIsAskedAndNothingOffered)
{
    unplug();
    start();
    TestClock::advance(5000);
    EXPECT_EQ(update(), "");
    EXPECT_TRUE(errors().empty());
}

TEST_F(BaseAddressHandlerTest, TheSitesBaseIdIsWrittenIntoAnExchangedModuleOnce)
{
    module.setBaseId(0xFF900000u);
    start();
    EXPECT_EQ(readSettings("FF800000"), "EnOcean: sending [05 07FF800000 ---], sent. Response code: 0\n"
                                        "EnOcean: Base address = 0xFF800000. (9 changes left)\n");
    EXPECT_EQ(module.frames(), (std::vector<Bytes>{readBaseIdFrame, writeBaseIdFrame(0xFF800000u), readBaseIdFrame}));
    EXPECT_EQ(handler->siteBaseIdState(), State::Present);
    EXPECT_FALSE(handler->needsGatewayUpdate());
    EXPECT_TRUE(errors().empty());
}

TEST_F(BaseAddressHandlerTest, ARefusedWriteIsNotRepeatedAndLeavesTheError)
{
    module.setBaseId(0xFF900000u);
    module.setBaseIdWriteCode(4);
    start();
    EXPECT_EQ(readSettings("FF800000"),
              "EnOcean: sending [05 07FF800000 ---], sent. Response code: 4\n"
              "EnOcean: EnOceanBaseAddressHandler::updateGatewayBaseAddr(): Gateway returned error code: 4\n"
              "EnOcean: Base address = 0xFF900000. (10 changes left)\n");
    EXPECT_TRUE(handler->needsGatewayUpdate());
    EXPECT_FALSE(handler->siteBaseIdPending()) << "telegrams leave from the module's own IDs";
    const Json::Value different = errors();
    ASSERT_EQ(different.size(), 1u);
    EXPECT_EQ(different[0]["code"].asInt(), 502);
    EXPECT_EQ(different[0]["msg"], "The EnOcean gateway has a different address from the one previously used for this site.");

    // A reload of the store in the same run writes nothing more.
    readSettings("FF800000");
    EXPECT_EQ(handler->updateGatewayBaseAddr(), -1);
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
}

// A write of the base ID that fails on the line (a module that answers nothing for a while)
// may not have reached the module, and is not its refusal: it is made again once a read shows
// that the line takes frames, a retry delay after the failure, and the module then has the
// site's ID.
TEST_F(BaseAddressHandlerTest, AWriteThatFailedOnTheLineIsMadeAgain)
{
    module.setBaseId(0xFF900000u);
    start();
    module.setAnswer(EnOceanModule::Answer::Silent);
    const std::string failed = readSettings("FF800000");
    EXPECT_NE(failed.find("EnOcean: The write of the base address 0xFF800000 failed on the line; writing it again in "
                          "5000 ms once the gateway answers.\n"),
              std::string::npos)
        << failed;
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
    EXPECT_EQ(module.baseId(), 0xFF900000u);

    module.setAnswer(EnOceanModule::Answer::Normal);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    update();
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
    EXPECT_EQ(module.baseId(), 0xFF800000u);
    EXPECT_EQ(handler->baseAddress(), Address(0xFF800000u));
    EXPECT_TRUE(errors().empty());
    TestClock::advance(EnOcean::BaseAddressHandler::retryDelayMs);
    update();
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
}

// The module loses the write of the site's base ID, and answers the read that follows it at
// once: that answer is the read's, not the write's, so the base ID is known as the module's own
// and the app learns that the two IDs differ. The write is made again 5 s after the first.
TEST_F(BaseAddressHandlerTest, AReadAfterALostWriteTellsWhichIdTheModuleHolds)
{
    module.setBaseId(0xFF900000u);
    start();
    module.loseBaseIdWrites(1);
    EXPECT_EQ(readSettings("FF800000"),
              "EnOcean: Gateway::awaitResponsePacket: Timed out waiting for response from gateway.\n"
              "EnOcean: No response when sending packet [05 07FF800000 ---].\n"
              "EnOcean: The write of the base address 0xFF800000 failed on the line; writing it again in 5000 ms "
              "once the gateway answers.\n"
              "EnOcean: Base address = 0xFF900000. (10 changes left)\n");
    EXPECT_EQ(handler->baseAddress(), Address(0xFF900000u));
    EXPECT_TRUE(handler->siteBaseIdPending());
    const Json::Value different = errors();
    ASSERT_EQ(different.size(), 1u);
    EXPECT_EQ(different[0]["code"].asInt(), 502);

    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs - 1);
    EXPECT_EQ(update(), "");
    TestClock::advance(1);
    EXPECT_EQ(update(), "EnOcean: sending [05 07FF800000 ---], sent. Response code: 0\n"
                        "EnOcean: Base address = 0xFF800000. (9 changes left)\n");
    EXPECT_FALSE(handler->siteBaseIdPending());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
}

// The module falls silent at the write of the site's base ID. Once it is heard again (a probe's
// answer), its base ID is read at once, not at the next periodic read two minutes on, and the
// write, lost with the silence and due since, is made again.
TEST_F(BaseAddressHandlerTest, AModuleHeardAgainAfterASilenceHasItsBaseIdReadAtOnce)
{
    module.setBaseId(0xFF900000u);
    start();
    module.hangAtBaseIdWrite();
    readSettings("FF800000");
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    update();
    ASSERT_TRUE(gateway->isUnresponsive());
    EXPECT_TRUE(handler->baseAddress().isNone());

    module.recover();
    ::testing::internal::CaptureStdout();
    TestClock::advance(Gateway::probeIntervalMs);
    const bool heard = pollUntilHeard(*gateway);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(heard);
    EXPECT_EQ(update(), "EnOcean: Base address = 0xFF900000. (10 changes left)\n"
                        "EnOcean: sending [05 07FF800000 ---], sent. Response code: 0\n"
                        "EnOcean: Base address = 0xFF800000. (9 changes left)\n");
    EXPECT_TRUE(errors().empty());
}

TEST_F(BaseAddressHandlerTest, UnusableSettingsCountAsAbsent)
{
    module.setBaseId(0xFF900000u);
    start();
    for (const char* value : {"", "FF80000", "00000000", "FFFFFFFF", "FF8000000"}) {
        EXPECT_EQ(readSettings(value), "") << value;
        EXPECT_EQ(handler->siteBaseIdState(), State::Absent) << value;
        EXPECT_TRUE(errors().empty()) << value;
    }
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 0u);
}

TEST_F(BaseAddressHandlerTest, ATeachInMakesTheModulesBaseIdTheSites)
{
    start();
    readSettings("");
    handler->rememberGatewayAddress();
    EXPECT_EQ(storage.getSetting("eoBaseAddr"), "FF800000");
    EXPECT_EQ(handler->siteBaseId(), Address(0xFF800000u));
    EXPECT_EQ(handler->siteBaseIdState(), State::Absent);

    storage.setSetting("eoBaseAddr", "");
    handler->rememberGatewayAddress();
    EXPECT_EQ(storage.getSetting("eoBaseAddr"), "");
}

// A restored database without the setting leaves no remembered base ID behind: the next
// teach-in stores the module's again.
TEST_F(BaseAddressHandlerTest, ARestoreWithoutTheSettingForgetsTheSitesBaseId)
{
    start();
    readSettings("FF800000");
    EXPECT_EQ(handler->siteBaseId(), Address(0xFF800000u));
    readSettings("");
    EXPECT_TRUE(handler->siteBaseId().isNone());
    handler->rememberGatewayAddress();
    EXPECT_EQ(storage.getSetting("eoBaseAddr"), "FF800000");
}

TEST_F(BaseAddressHandlerTest, SenderAddressesAndOwnSenders)
{
    unplug();
    start();
    EXPECT_EQ(handler->senderAddress(5), Address(5u));
    EXPECT_TRUE(handler->isOwnSender(0x0000007Fu));
    EXPECT_FALSE(handler->isOwnSender(0x00000080u));

    ASSERT_TRUE(module.plugInto(HL::Paths::enoceanDevice()));
    ASSERT_TRUE(gateway->open(false));
    ASSERT_TRUE(handler->update(false));
    EXPECT_EQ(handler->senderAddress(5), Address(0xFF800005u));
    EXPECT_EQ(handler->senderAddress(0), Address(0xFF800000u));
    EXPECT_TRUE(handler->senderAddress(-1).isNone());
    const struct {
        std::uint32_t sender;
        bool own;
    } cases[] = {{0xFF800000u, true}, {0xFF80007Fu, true}, {0xFF800080u, false}, {0xFF7FFFFFu, false}};
    for (const auto& [sender, own] : cases) EXPECT_EQ(handler->isOwnSender(sender), own) << std::hex << sender;
}

} // namespace
