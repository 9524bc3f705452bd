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

std::string failedWriteLine(int retryMs)
{
    return "EnOcean: The write of the base address 0xFF800000 failed on the line; writing it again in " +
           std::to_string(retryMs) + " ms once the gateway answers.\n";
}

const Bytes readBaseIdFrame{0x55, 0x00, 0x01, 0x00, 0x05, 0x70, 0x08, 0x38};
const std::string timedOut = "EnOcean: Gateway::awaitResponsePacket: Timed out waiting for response from gateway.\n";
const std::string fellSilentLine =
    "EnOcean: The gateway does not answer; radio switching and dimming wait until it is heard again, other radio "
    "telegrams are not repeated.\n";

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

// Every telegram waits while the base ID is unknown: a read that gets no answer is made again
// 5 s later, each time. A module that answers nothing counts as silent after three, and is then
// asked by the gateway's probes alone; the one it answers brings the read at once.
TEST_F(BaseAddressHandlerTest, AnUnansweredReadIsMadeAgainEveryFiveSecondsUntilTheModuleCountsAsSilent)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    EXPECT_EQ(start(), timedOut + "EnOcean: Timed out while waiting for base address. Retrying in 5000 ms.\n");
    const Json::Value unknown = errors();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0]["code"].asInt(), 503);
    EXPECT_EQ(unknown[0]["msg"], "Could not get the address of the EnOcean gateway. Learning EnOcean devices will fail.");
    EXPECT_EQ(unknown[0]["param"], Json::Value(Json::objectValue));

    TestClock::advance(4999);
    EXPECT_EQ(update(), "");
    TestClock::advance(1);
    EXPECT_EQ(update(),
              timedOut +
                  "EnOcean: Timed out while waiting for base address (2 reads in a row). Retrying in 5000 ms.\n");
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    EXPECT_EQ(update(), timedOut + fellSilentLine);
    ASSERT_TRUE(gateway->isUnresponsive());
    TestClock::advance(EnOcean::BaseAddressHandler::retryDelayMs);
    EXPECT_EQ(update(), "") << "a silent module is asked by the probes";
    EXPECT_EQ(module.commandCount(EnOceanModule::readBaseId), 3u);

    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(pollUntilHeard(*gateway));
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

    // A teach-in then makes the ID that telegrams leave from the site's.
    handler->rememberGatewayAddress();
    EXPECT_EQ(storage.getSetting("eoBaseAddr"), "FF900000");
    EXPECT_TRUE(errors().empty());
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

// The module loses the first two writes of the site's base ID: the second is made 5 s after
// the first, the third two minutes after the second, and no telegram leaves meanwhile.
TEST_F(BaseAddressHandlerTest, AWriteThatFailsOnTheLineAgainIsMadeTwoMinutesLater)
{
    module.setBaseId(0xFF900000u);
    start();
    module.loseBaseIdWrites(2);
    EXPECT_NE(readSettings("FF800000").find(failedWriteLine(5000)), std::string::npos);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    EXPECT_NE(update().find(failedWriteLine(120000)), std::string::npos);
    EXPECT_TRUE(handler->siteBaseIdPending());

    TestClock::advance(EnOcean::BaseAddressHandler::retryDelayMs - 1);
    update();
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
    TestClock::advance(1);
    update();
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 3u);
    EXPECT_EQ(handler->baseAddress(), Address(0xFF800000u));
    EXPECT_FALSE(handler->siteBaseIdPending());
}

// A read that gets no base ID while the module answers other frames is made again 5 s later,
// not two minutes: every telegram waits on it. It got no answer twice in a row (so the module
// does not count as silent yet), or a code alone (as another frame's late answer) the second
// time, or it followed a write whose answer came too late and was lost, as was the read after it.
TEST_F(BaseAddressHandlerTest, AReadThatGetsNoBaseIdIsMadeAgainFiveSecondsLater)
{
    constexpr auto Refuse = EnOceanModule::Answer::Refuse;
    constexpr auto Silent = EnOceanModule::Answer::Silent;
    const struct {
        const char* name;
        EnOceanModule::Answer secondRead;
    } cases[] = {{"unanswered", Silent}, {"a code alone", Refuse}};
    for (const auto& [name, secondRead] : cases) {
        SCOPED_TRACE(name);
        module.setAnswer(Silent);
        start();
        readSettings("FF800000");
        module.setAnswer(secondRead);
        TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
        update();
        ASSERT_TRUE(handler->baseAddress().isNone());
        EXPECT_FALSE(gateway->isUnresponsive());

        module.setAnswer(EnOceanModule::Answer::Normal);
        TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs - 1);
        EXPECT_EQ(update(), "");
        TestClock::advance(1);
        EXPECT_EQ(update(), "EnOcean: Base address = 0xFF800000. (10 changes left)\n");
        EXPECT_TRUE(errors().empty());
        EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 0u);
        handler.reset();
        gateway.reset();
    }
}

TEST_F(BaseAddressHandlerTest, AReadLostAfterALateWriteAnswerIsMadeAgainFiveSecondsLater)
{
    module.setBaseId(0xFF900000u);
    start();
    // The write's answer comes with the read after it, whose own answer is lost; so is the next.
    module.setAnswer(EnOceanModule::Answer::OneFrameLate);
    EXPECT_NE(readSettings("FF800000").find(failedWriteLine(5000)), std::string::npos);
    module.setAnswer(EnOceanModule::Answer::Silent);
    ASSERT_TRUE(handler->baseAddress().isNone());
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    update();
    ASSERT_TRUE(handler->baseAddress().isNone());
    EXPECT_FALSE(gateway->isUnresponsive());

    module.setAnswer(EnOceanModule::Answer::Normal);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    EXPECT_EQ(update(), "EnOcean: Base address = 0xFF800000. (9 changes left)\n");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);
}

// The read after a write the module took and answered is answered first with a repeat of an
// earlier read's answer, carrying the ID the module held before: it is not believed, and read
// again 5 s later, telegrams waiting meanwhile. A module that shows its old ID again keeps it.
TEST_F(BaseAddressHandlerTest, AReadThatDisagreesWithATakenWriteIsMadeAgainBeforeItIsBelieved)
{
    module.setBaseId(0xFF900000u);
    start();
    module.repeatOldBaseIdAfterWrite();
    // The read's own answer, which comes after the repeated one, is counted for no frame.
    const std::string doubted = readSettings("FF800000");
    EXPECT_NE(doubted.find("EnOcean: The gateway took the base address 0xFF800000 but a read shows 0xFF900000; "
                           "reading it again.\n"),
              std::string::npos)
        << doubted;
    EXPECT_TRUE(handler->baseAddress().isNone());
    EXPECT_FALSE(handler->siteBaseIdPending());
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs - 1);
    EXPECT_EQ(update(), "");
    TestClock::advance(1);
    EXPECT_EQ(update(), "EnOcean: Base address = 0xFF800000. (9 changes left)\n");
    EXPECT_TRUE(errors().empty());

    // Once more, with a module that shows its old ID at both reads.
    handler.reset();
    gateway.reset();
    module.setBaseId(0xFF900000u);
    start();
    module.repeatOldBaseIdAfterWrite();
    readSettings("FF800000");
    module.setBaseId(0xFF900000u);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    const std::string kept = update();
    EXPECT_NE(kept.find("EnOcean: The gateway took the base address 0xFF800000 but a read shows 0xFF900000 again: "
                        "it keeps that one.\n"
                        "EnOcean: Base address = 0xFF900000. (10 changes left)\n"),
              std::string::npos)
        << kept;
    EXPECT_FALSE(handler->siteBaseIdPending()) << "telegrams leave from the module's own IDs";
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0]["code"].asInt(), 502);
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
}

// A teach-in that completes while the site's ID waits to be written into the module keeps the
// site's ID: the devices taught in before obey its senders. The write is made when due.
TEST_F(BaseAddressHandlerTest, ATeachInWhileTheSitesIdWaitsToBeWrittenKeepsIt)
{
    module.setBaseId(0xFF900000u);
    start();
    module.loseBaseIdWrites(1);
    readSettings("FF800000");
    ASSERT_TRUE(handler->siteBaseIdPending());
    handler->rememberGatewayAddress();
    EXPECT_EQ(storage.getSetting("eoBaseAddr"), "FF800000");
    EXPECT_EQ(handler->siteBaseId(), Address(0xFF800000u));
    EXPECT_TRUE(handler->siteBaseIdPending());

    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    update();
    EXPECT_EQ(module.baseId(), 0xFF800000u);
    EXPECT_EQ(handler->baseAddress(), Address(0xFF800000u));
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 2u);
    EXPECT_TRUE(errors().empty());
}

// Module A takes the site's ID; then it is exchanged, while the hub runs, for module B holding
// another ID: B is found on the new line and gets the write, as at a start.
TEST(ModuleExchangeTest, AModuleFoundOnANewLineHoldingAnotherIdGetsTheWrite)
{
    ASSERT_TRUE(useScratchRoot());
    std::optional<EnOceanModule> first(std::in_place);
    first->setBaseId(0xFF900000u);
    ASSERT_TRUE(first->plugInto(HL::Paths::enoceanDevice()));
    EventHub eventHub;
    DataStorage storage{eventHub};
    Gateway gateway(&TestClock::now, moduleAnswerWaitMs);
    EnOcean::BaseAddressHandler handler(storage, gateway, &TestClock::now);
    storage.setSetting("eoBaseAddr", "FF800000");
    ::testing::internal::CaptureStdout();
    handler.onSettingsRead();
    ASSERT_EQ(first->baseId(), 0xFF800000u);
    EXPECT_EQ(first->commandCount(EnOceanModule::writeBaseId), 1u);

    first.reset();
    PluggedModule::unplug();
    for (int pass = 0; pass < 3; ++pass) gateway.poll();
    ASSERT_FALSE(gateway.isOpen());
    EnOceanModule second;
    second.setBaseId(0xFFA00000u);
    ASSERT_TRUE(second.plugInto(HL::Paths::enoceanDevice()));
    TestClock::advance(Gateway::lostLineRetryDelayMs);
    gateway.poll();
    ASSERT_TRUE(gateway.isOpen());
    EXPECT_TRUE(handler.update(true));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("EnOcean: Base address = 0xFFA00000. (10 changes left)\n"
                       "EnOcean: sending [05 07FF800000 ---], sent. Response code: 0\n"
                       "EnOcean: Base address = 0xFF800000. (9 changes left)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(second.commandCount(EnOceanModule::writeBaseId), 1u);
    EXPECT_EQ(handler.baseAddress(), Address(0xFF800000u));
    EXPECT_FALSE(handler.siteBaseIdPending());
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
