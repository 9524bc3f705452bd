#include "RadioLink.h"

#include "enocean/Gateway.h"
#include "enocean/OwedAnswers.h"
#include "enocean/Packet.h"
#include "harness/EnOceanModule.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;

const Packet readBaseIdCommand = Packet::makeBaseIdRead();
const std::string timedOutLine =
    "EnOcean: Gateway::awaitResponsePacket: Timed out waiting for response from gateway.\n";
const std::string fellSilentLine =
    "EnOcean: The gateway does not answer; radio switching and dimming wait until it is heard again, other radio "
    "telegrams are not repeated.\n";
const std::string noResponseLine = "EnOcean: No response when sending packet [05 08 ---].\n";
const std::string missed = timedOutLine + noResponseLine;
const std::string fellSilent = timedOutLine + fellSilentLine + noResponseLine;

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        PluggedModule::unplug();
    }
    void TearDown() override { PluggedModule::unplug(); }

    static void capture() { ::testing::internal::CaptureStdout(); }
    static std::string captured() { return ::testing::internal::GetCapturedStdout(); }
};

TEST_F(GatewayTest, OpeningIsRetriedAfterFiveSecondsThenEveryTwoMinutes)
{
    capture();
    Gateway gateway(&TestClock::now, moduleAnswerWaitMs);
    EXPECT_EQ(captured(), "EnOcean: No gateway-devices found. Retrying in 5000 ms.\n");
    EXPECT_FALSE(gateway.isOpen());

    capture();
    TestClock::advance(4999);
    gateway.poll();
    EXPECT_EQ(captured(), "");
    capture();
    TestClock::advance(1);
    gateway.poll();
    EXPECT_EQ(captured(), "EnOcean: No gateway-devices found. Retrying in 120000 ms.\n");

    e2e::EnOceanModule module;
    ASSERT_TRUE(module.plugInto(HL::Paths::enoceanDevice()));
    capture();
    TestClock::advance(119999);
    gateway.poll();
    EXPECT_FALSE(gateway.isOpen());
    EXPECT_EQ(captured(), "");
    capture();
    TestClock::advance(1);
    gateway.poll();
    EXPECT_EQ(captured(), "");
    EXPECT_TRUE(gateway.isOpen());
    EXPECT_EQ(gateway.send(readBaseIdCommand), 0);
}

TEST_F(GatewayTest, ADeviceThatCannotBeOpenedOrSetUpIsNamedWithItsError)
{
    const std::string& path = HL::Paths::enoceanDevice();
    std::filesystem::create_directories(path);
    capture();
    { Gateway directory(&TestClock::now); }
    EXPECT_EQ(captured(), "EnOcean: An error occurred while opening gateway device " + path + ": Is a directory\n"
                          "EnOcean: Unable to open any gateway devices. Retrying in 5000ms.\n");
    std::filesystem::remove(path);

    std::ofstream(path) << "not a terminal";
    capture();
    { Gateway file(&TestClock::now); }
    EXPECT_EQ(captured(), "EnOcean: An error occurred while setting up gateway device " + path +
                              ": Inappropriate ioctl for device\n"
                              "EnOcean: Unable to open any gateway devices. Retrying in 5000ms.\n");
}

TEST_F(GatewayTest, SendingWhileClosedOrWithoutDataFails)
{
    Gateway gateway(&TestClock::now, moduleAnswerWaitMs);
    capture();
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(captured(), "EnOcean: IO-error when sending packet [05 08 ---].\n");

    EnOceanModule module;
    ASSERT_TRUE(module.plugInto(HL::Paths::enoceanDevice()));
    ASSERT_TRUE(gateway.open(false));
    capture();
    EXPECT_FALSE(gateway.sendNoWait(Packet(Packet::commonCommand, 0, 0)));
    EXPECT_EQ(captured(), "EnOcean: Gateway::sendNoWait: Attempted to send packet with no data.\n");
}

// A module that goes away (a replug, a glitch of its line) leaves a line that never delivers
// again: the gateway closes it, looks for the device every five seconds, however long it stays
// away (not at the two minutes of a module that was never there), and the base ID is read again.
TEST_F(GatewayTest, ALineThatGoesAwayIsLookedForEveryFiveSecondsAndTheBaseIdReadAgain)
{
    std::optional<EnOceanModule> first(std::in_place);
    ASSERT_TRUE(first->plugInto(HL::Paths::enoceanDevice()));
    EventHub eventHub;
    DataStorage storage{eventHub};
    Gateway gateway(&TestClock::now, moduleAnswerWaitMs);
    EnOcean::BaseAddressHandler baseAddressHandler(storage, gateway, &TestClock::now);
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));

    first.reset();
    PluggedModule::unplug();
    capture();
    for (int pass = 0; pass < 3; ++pass) gateway.poll();
    EXPECT_EQ(captured(), "EnOcean: The gateway device went away (hang-up); closing it. Retrying in 5000 ms.\n");
    EXPECT_FALSE(gateway.isOpen());

    for (int retry = 0; retry < 3; ++retry) {
        capture();
        TestClock::advance(4999);
        gateway.poll();
        TestClock::advance(1);
        gateway.poll();
        EXPECT_EQ(captured(), "EnOcean: No gateway-devices found. Retrying in 5000 ms.\n") << retry;
    }

    EnOceanModule second;
    second.setBaseId(0xFF900000u);
    ASSERT_TRUE(second.plugInto(HL::Paths::enoceanDevice()));
    TestClock::advance(4999);
    gateway.poll();
    EXPECT_FALSE(gateway.isOpen());
    TestClock::advance(1);
    capture();
    gateway.poll();
    EXPECT_TRUE(baseAddressHandler.update(true));
    EXPECT_EQ(captured(), "EnOcean: Base address = 0xFF900000. (10 changes left)\n");
    EXPECT_EQ(second.commandCount(EnOceanModule::readBaseId), 1u);

    second.injectTelegram(0xF6, {0x10}, 0x01000001u);
    for (int pass = 0; pass < 2000 && !gateway.hasPacket(); ++pass) {
        gateway.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gateway.hasPacket());
    EnOcean::Address sender;
    EXPECT_TRUE(gateway.frontPacket().sender(sender));
    EXPECT_EQ(sender, EnOcean::Address(0x01000001u));
}

// What stands at the device path between two attempts to open it.
void placeNothing(const std::string&) {}
void placeDirectory(const std::string& path)
{
    std::filesystem::create_directories(path);
}
void placeFile(const std::string& path)
{
    std::ofstream(path) << "not a terminal";
}

// A device that is there but cannot be opened is tried again every five seconds after its line
// went away, for days at times: its failure is logged when it is new (the first, or one of
// another reason than the attempt before), hourly while it lasts, and the open that ends it.
// A missing device keeps its line at each attempt.
TEST_F(GatewayTest, AFailureToOpenIsLoggedWhenNewHourlyAndWhenTheDeviceOpens)
{
    const std::string& path = HL::Paths::enoceanDevice();
    std::optional<EnOceanModule> first(std::in_place);
    ASSERT_TRUE(first->plugInto(path));
    Gateway gateway(&TestClock::now, moduleAnswerWaitMs);
    ASSERT_TRUE(gateway.isOpen());
    first.reset();
    capture();
    for (int pass = 0; pass < 3; ++pass) gateway.poll();
    captured();
    ASSERT_FALSE(gateway.isOpen());

    const std::string retrying = "EnOcean: Unable to open any gateway devices. Retrying in 5000ms.\n";
    const std::string cannotOpen =
        "EnOcean: An error occurred while opening gateway device " + path + ": Is a directory\n" + retrying;
    const std::string cannotSetUp = "EnOcean: An error occurred while setting up gateway device " + path +
                                    ": Inappropriate ioctl for device\n" + retrying;
    const std::string missing = "EnOcean: No gateway-devices found. Retrying in 5000 ms.\n";
    struct Phase {
        const char* what;
        void (*place)(const std::string& path);
        std::string firstAttempt;
        std::string laterAttempts;
    };
    const Phase phases[] = {
        {"a directory", placeDirectory, cannotOpen, ""},
        {"a file, another reason", placeFile, cannotSetUp, ""},
        {"nothing", placeNothing, missing, missing},
        {"a directory again", placeDirectory, cannotOpen, ""},
    };
    for (const Phase& phase : phases) {
        std::filesystem::remove_all(path);
        phase.place(path);
        for (int attempt = 0; attempt < 3; ++attempt) {
            capture();
            TestClock::advance(Gateway::lostLineRetryDelayMs);
            gateway.poll();
            EXPECT_EQ(captured(), attempt == 0 ? phase.firstAttempt : phase.laterAttempts)
                << phase.what << ", attempt " << attempt;
        }
    }
    capture();
    TestClock::advance(Gateway::openFailureReminderMs);
    gateway.poll();
    TestClock::advance(Gateway::lostLineRetryDelayMs);
    gateway.poll();
    EXPECT_EQ(captured(), cannotOpen) << "an hour on, once";

    std::filesystem::remove_all(path);
    EnOceanModule second;
    ASSERT_TRUE(second.plugInto(path));
    capture();
    TestClock::advance(Gateway::lostLineRetryDelayMs);
    gateway.poll();
    EXPECT_EQ(captured(), "EnOcean: Opened gateway device " + path + ".\n");
    EXPECT_EQ(gateway.send(readBaseIdCommand), 0);
}

class OpenGatewayTest : public PluggedModule, public GatewayTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        ASSERT_TRUE(gateway.open(false));
    }

    Gateway gateway{&TestClock::now, moduleAnswerWaitMs};
};

TEST_F(OpenGatewayTest, SendWaitsForTheAnswerAndReturnsItsCode)
{
    capture();
    EXPECT_EQ(gateway.send(readBaseIdCommand), 0);
    EXPECT_EQ(captured(), "EnOcean: sending [05 08 ---], sent. Response code: 0\n");
    EXPECT_EQ(module.frames(), std::vector<Bytes>{readBaseIdCommand.frame()});
    EXPECT_EQ(gateway.lastResponse().toString(), "[02 00FF800000 0A]");

    module.setAnswer(EnOceanModule::Answer::Refuse);
    EXPECT_EQ(gateway.send(readBaseIdCommand), 2);

    module.setAnswer(EnOceanModule::Answer::Silent);
    capture();
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(captured(), missed);
    EXPECT_FALSE(gateway.isUnresponsive());
}

TEST_F(OpenGatewayTest, AResponseWithoutDataHasNoCode)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    ASSERT_TRUE(gateway.sendNoWait(readBaseIdCommand));
    module.inject(EnOceanModule::frame(EnOceanModule::response, {}));
    capture();
    EXPECT_TRUE(gateway.awaitResponsePacket());
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(gateway.returnCode(), -1);
    EXPECT_FALSE(gateway.hasPacket());
}

// A module that answers only what the test puts on the line: the gateway finds an answer placed
// after its write at its first look, so its wait is short and a missed answer costs little.
class PlacedAnswerTest : public PluggedModule, public GatewayTest {
protected:
    static constexpr std::int64_t shortWaitMs = 50;

    PlacedAnswerTest() : PluggedModule(EnOceanModule::Answer::Silent) {}
    ~PlacedAnswerTest() override
    {
        if (line_ >= 0) ::close(line_);
    }
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        ASSERT_TRUE(gateway.open(false));
        line_ = ::open(module.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line_, 0);
    }

    // Answers with the return codes, all of them readable on the gateway's line when this
    // returns (the gateway has read all that was there before).
    void placeAnswers(const std::vector<std::uint8_t>& codes)
    {
        std::size_t placed = 0;
        for (const std::uint8_t code : codes) {
            const Bytes answer = EnOceanModule::frame(EnOceanModule::response, {code});
            module.inject(answer);
            placed += answer.size();
        }
        int readable = 0;
        for (int look = 0; look < 2000 && std::size_t(readable) < placed; ++look) {
            if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(::ioctl(line_, FIONREAD, &readable), 0);
        }
        ASSERT_GE(std::size_t(readable), placed);
    }
    void placeAnswer(std::uint8_t code = 0) { placeAnswers({code}); }

    // Sends the packet, its answer placed on the line after the write or none; what the send
    // returned. A send the module does not answer loses its answer: it is written off.
    int sendAnswered(const Packet& packet, bool answered)
    {
        if (!answered) {
            const int code = gateway.send(packet);
            TestClock::advance(OwedAnswers::writeOffMs);
            return code;
        }
        if (!gateway.sendNoWait(packet)) return -1;
        placeAnswer();
        return gateway.awaitResponsePacket() ? gateway.returnCode() : -1;
    }

    void pollUntilHeard() { ::pollUntilHeard(gateway); }

    Gateway gateway{&TestClock::now, shortWaitMs};

private:
    int line_ = -1;
};

// A module of a busy radio misses an answer now and then. Each frame still goes out, and each
// answered send succeeds: neither a burst nor a slow sequence loses commands to one miss.
TEST_F(PlacedAnswerTest, AModuleThatMissesSomeAnswersGetsEveryFrameAndEachAnswerCounts)
{
    struct BusyModule {
        const char* what;
        int sends;
        bool (*answers)(int send);
    };
    const BusyModule modules[] = {
        {"the first of a burst unanswered", 20, [](int send) { return send != 0; }},
        {"every other answered", 24, [](int send) { return send % 2 == 1; }},
    };
    const std::uint8_t on = 0x50;
    const Packet command = Packet::makeRadio(0xF6, &on, 1, EnOcean::Address(0xFF800001u), EnOcean::Address());
    std::size_t written = 0;
    for (const BusyModule& busy : modules) {
        for (int send = 0; send < busy.sends; ++send) {
            const bool answered = busy.answers(send);
            EXPECT_EQ(sendAnswered(command, answered), answered ? 0 : -1) << busy.what << ", send " << send;
        }
        written += std::size_t(busy.sends);
        EXPECT_TRUE(module.waitForFrames(written)) << busy.what;
        EXPECT_EQ(module.frameCount(), written) << busy.what;
        EXPECT_FALSE(gateway.isUnresponsive()) << busy.what;
    }
}

// Only several misses in a row make the module count as silent. Then every frame is still
// written, but no send waits for its answer (a wait would log its time-out) until an answer,
// unasked or late, is heard again; meanwhile a probe goes out every few seconds.
TEST_F(PlacedAnswerTest, ASilentModuleGetsEveryFrameWithoutAWaitUntilItAnswersAgain)
{
    static_assert(Gateway::silentAfterMissedAnswers == 3);
    for (const bool answered : {false, false, true, false, false}) {
        capture();
        EXPECT_EQ(sendAnswered(readBaseIdCommand, answered), answered ? 0 : -1);
        EXPECT_EQ(captured(), answered ? "" : missed);
    }
    EXPECT_FALSE(gateway.isUnresponsive()) << "an answer ends a row of misses";
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), 3u);
    capture();
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(captured(), fellSilent);
    EXPECT_TRUE(gateway.isUnresponsive());

    capture();
    for (int command = 0; command < 100; ++command) EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    gateway.poll();
    EXPECT_EQ(captured(), "");
    EXPECT_TRUE(module.waitForFrames(106));
    EXPECT_EQ(module.frameCount(), 106u) << "every frame reached the module";

    // A telegram passed on does not show that the module answers again; an answer does, also
    // one that comes after its send gave up.
    module.injectTelegram(0xF6, {0x10}, 0x01000001u);
    for (int pass = 0; pass < 2000 && !gateway.hasPacket(); ++pass) {
        gateway.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gateway.isUnresponsive());
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), 3u);
    module.inject(EnOceanModule::frame(EnOceanModule::response, {0x00}));
    capture();
    pollUntilHeard();
    EXPECT_EQ(captured(), "EnOcean: The gateway answers again.\n");
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), 6u) << "counted for the oldest frame that owes one";
    capture();
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(captured(), missed) << "the row of misses starts anew";
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    EXPECT_EQ(gateway.send(readBaseIdCommand), -1);
    ASSERT_TRUE(gateway.isUnresponsive());

    // A probe goes out every few seconds; its answer ends the silence.
    ASSERT_TRUE(module.waitForFrames(110));
    TestClock::advance(Gateway::probeIntervalMs - 1);
    gateway.poll();
    EXPECT_FALSE(module.waitForFrames(111, std::chrono::milliseconds(20))) << "no probe before it is due";
    TestClock::advance(1);
    gateway.poll();
    ASSERT_TRUE(module.waitForFrames(111));
    EXPECT_EQ(module.frames().back(), readBaseIdCommand.frame());
    module.inject(EnOceanModule::frame(EnOceanModule::response, {0x00}));
    pollUntilHeard();
    EXPECT_FALSE(gateway.isUnresponsive());
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), gateway.owedAnswers().writes())
        << "the probe's own: what the frames before it owed was written off";
    EXPECT_EQ(sendAnswered(readBaseIdCommand, true), 0);
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), gateway.owedAnswers().writes());
}

// A module whose firmware hung reads nothing of its line, which fills up. Each write that then
// stalls counts as a missed answer, so a few make the module silent, and from then on a frame
// the line does not take fails at once: however many commands follow, the hung module holds the
// main loop only for those few stalls. Its silence was logged when it began: neither those
// sends nor the probes log a line each, and an answer ends the silence with one line.
TEST_F(OpenGatewayTest, StalledWritesMakeAHungModuleSilentAndThenFailAtOnce)
{
    static_assert(Gateway::silentAfterMissedAnswers == 3);
    const std::uint8_t on = 0x50;
    const Packet command = Packet::makeRadio(0xF6, &on, 1, EnOcean::Address(0xFF800001u), EnOcean::Address());
    module.hang();
    capture();
    std::size_t taken = 0;
    while (gateway.sendNoWait(command)) ASSERT_LT(++taken, 100000u) << "the line never fills";
    EXPECT_FALSE(gateway.sendNoWait(command));
    EXPECT_FALSE(gateway.isUnresponsive());
    EXPECT_FALSE(gateway.sendNoWait(command));
    EXPECT_TRUE(gateway.isUnresponsive());
    const std::string writeFailed =
        "EnOcean: Gateway::sendNoWait: An error occurred while writing to gateway device: Resource temporarily unavailable\n";
    EXPECT_EQ(captured(), writeFailed + writeFailed + writeFailed + fellSilentLine);

    // A send to the silent module that waited for its answer would log the time-out, but a
    // write that stalled first and then failed quietly would tell nothing: only the time they
    // take shows it. Each stall holds the loop 100 ms, so the sends would take 100 s; a
    // bound of a third of that cannot be broken by a loaded machine's delays, which are about
    // scheduling, not a hundred milliseconds a send.
    constexpr int commands = 1000;
    int failedSends = 0;
    capture();
    const auto start = std::chrono::steady_clock::now();
    for (int send = 0; send < commands; ++send) failedSends += gateway.send(command) == -1;
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = captured();
    EXPECT_EQ(failedSends, commands);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(log, "");

    capture();
    for (int probe = 0; probe < 3; ++probe) {
        TestClock::advance(Gateway::probeIntervalMs);
        gateway.poll();
    }
    EXPECT_EQ(captured(), "");
    module.recover();
    capture();
    TestClock::advance(Gateway::probeIntervalMs);
    pollUntilHeard(gateway);
    EXPECT_EQ(captured(), "EnOcean: The gateway answers again.\n");
}

// The module answers each frame once, in order, but at times late or twice: an answer is
// counted for the oldest frame that still owes one, never for a later frame. An answer that
// waits on the line when a frame is written is an earlier frame's; one that comes inside a
// frame's wait while earlier frames owe answers is first theirs. Only an answer beyond those
// answers the frame, with its own return code.
TEST_F(PlacedAnswerTest, AnAnswerIsCountedForTheFrameThatOwesIt)
{
    struct Case {
        const char* what;
        int unansweredBefore; // frames written before whose answers did not come in their wait
        int onTheLine;        // answers waiting on the line when the frame is written
        int afterTheWrite;    // answers that come inside its wait, the last one with code 2
        bool answered;
    };
    const Case cases[] = {
        {"its own answer", 0, 0, 1, true},
        {"an answer nobody waited for, repeated", 0, 1, 0, false},
        {"an earlier frame's late answer inside its wait", 1, 0, 1, false},
        {"an earlier frame's late answer, then its own", 1, 0, 2, true},
        {"late answers of three earlier frames around its write", 3, 1, 2, false},
        {"late answers of three earlier frames around its write, then its own", 3, 1, 3, true},
        {"a late answer and a repeated one on the line", 1, 2, 0, false},
        {"a late answer and a repeated one on the line, then its own", 1, 2, 1, true},
    };
    const std::uint8_t on = 0x50;
    const Packet command = Packet::makeRadio(0xF6, &on, 1, EnOcean::Address(0xFF800001u), EnOcean::Address());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        for (int frame = 0; frame < test.unansweredBefore; ++frame) ASSERT_TRUE(gateway.sendNoWait(command));
        placeAnswers(std::vector<std::uint8_t>(std::size_t(test.onTheLine), 0));
        ASSERT_TRUE(gateway.sendNoWait(command));
        std::vector<std::uint8_t> codes(std::size_t(test.afterTheWrite), 0);
        if (!codes.empty()) codes.back() = 2;
        placeAnswers(codes);
        capture();
        EXPECT_EQ(gateway.awaitResponsePacket(), test.answered);
        captured();
        EXPECT_EQ(gateway.responseReceived(), test.answered);
        if (test.answered) {
            EXPECT_EQ(gateway.returnCode(), 2);
        }
        // What the module still owes is lost before the next case.
        TestClock::advance(OwedAnswers::writeOffMs);
    }
}

// An answer that came in time is its frame's however late the main loop reads it: what waits on
// the line is read before anything owed for a second is written off. Two frames owe answers
// when the loop is away: each gets its own, with its own code.
TEST_F(PlacedAnswerTest, AnAnswerReadAfterAStallOfTheMainLoopIsItsFramesOwn)
{
    ASSERT_TRUE(gateway.sendNoWait(readBaseIdCommand));
    const std::uint64_t first = gateway.owedAnswers().writes();
    TestClock::advance(OwedAnswers::writeOffMs / 2);
    ASSERT_TRUE(gateway.sendNoWait(readBaseIdCommand));
    placeAnswers({2, 0});
    TestClock::advance(OwedAnswers::writeOffMs);
    capture();
    EXPECT_TRUE(gateway.awaitResponsePacket());
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(gateway.returnCode(), 0) << "the later frame's own answer";
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), first + 1);
}

// Each answer goes to the oldest frame that owes one; what is owed for a second is lost, and an
// answer that no frame owes goes to none.
TEST(OwedAnswersTest, AnswersGoInTheOrderWrittenAndWhatIsOwedLongIsWrittenOff)
{
    using enum OwedAnswers::Reply;
    OwedAnswers owed;
    EXPECT_EQ(owed.written(0, code), 1u);
    EXPECT_EQ(owed.written(10, code), 2u);
    EXPECT_EQ(owed.written(20, code), 3u);
    EXPECT_EQ(owed.answered(code), 1u);
    EXPECT_EQ(owed.answeredThrough(), 1u);
    EXPECT_EQ(owed.settledThrough(), 1u);
    owed.writeOff(10 + OwedAnswers::writeOffMs);
    EXPECT_EQ(owed.settledThrough(), 2u) << "frame 2 got no answer";
    EXPECT_EQ(owed.answered(code), 3u);
    EXPECT_EQ(owed.answered(code), 0u) << "a repeated answer";
    EXPECT_EQ(owed.answeredThrough(), 3u);
    EXPECT_EQ(owed.settledThrough(), 3u);
}

// An answer that carries a base ID can only be a read's: it goes to the oldest read that owes
// one, and the frames before that read have lost theirs; it is no answer of a frame written
// before or after the reads. A code alone may be a read's refusal: it goes in order.
TEST(OwedAnswersTest, AnAnswerThatCarriesTheBaseIdGoesToTheOldestReadThatOwesOne)
{
    using enum OwedAnswers::Reply;
    OwedAnswers owed;
    owed.written(0, code); // a write of the base ID, whose answer is lost
    owed.written(10, baseId);
    owed.written(20, code);
    EXPECT_EQ(owed.answered(baseId), 2u);
    EXPECT_EQ(owed.answeredThrough(), 2u);
    EXPECT_EQ(owed.settledThrough(), 2u) << "frame 1 got no answer";
    EXPECT_EQ(owed.answered(baseId), 0u) << "frame 3 is answered with a code alone";
    EXPECT_EQ(owed.settledThrough(), 2u);
    EXPECT_EQ(owed.answered(code), 3u);

    owed.written(30, baseId);
    owed.written(40, baseId);
    EXPECT_EQ(owed.answered(code), 4u) << "the first read refused";
    EXPECT_EQ(owed.answered(baseId), 5u);
    EXPECT_FALSE(owed.owesAny());
}

// A slow module answers each frame only inside the next frame's wait: every send counts as
// unanswered, the telegram as written without the module's word, never as one it took.
TEST_F(OpenGatewayTest, ASlowModulesAnswersConfirmNoLaterTelegram)
{
    module.setAnswer(EnOceanModule::Answer::OneFrameLate);
    const std::uint8_t on = 0x50;
    const Packet command = Packet::makeRadio(0xF6, &on, 1, EnOcean::Address(0xFF800001u), EnOcean::Address());
    capture();
    ASSERT_TRUE(gateway.sendNoWait(command));
    for (int send = 0; send < 2; ++send) EXPECT_EQ(gateway.send(command), -1) << send;
    EXPECT_EQ(captured().find("Response code: 0"), std::string::npos);
    EXPECT_EQ(gateway.owedAnswers().answeredThrough(), 2u) << "each answer the frame's before";
}

// Telegrams that arrive while a send waits for its answer keep their order in the queue.
TEST_F(OpenGatewayTest, TelegramsReceivedDuringAWaitAreQueuedInOrder)
{
    module.injectTelegram(0xF6, {0x10}, 0x01000001u);
    module.injectTelegram(0xF6, {0x20}, 0x01000002u);
    ASSERT_TRUE(module.waitUntilSent());
    EXPECT_EQ(gateway.send(readBaseIdCommand), 0);
    module.injectTelegram(0xF6, {0x30}, 0x01000003u);
    std::vector<std::uint8_t> order;
    for (int pass = 0; pass < 2000 && order.size() < 3; ++pass) {
        gateway.poll();
        while (gateway.hasPacket()) {
            std::uint8_t data = 0;
            EXPECT_TRUE(gateway.frontPacket().getRpsData(data));
            order.push_back(data);
            gateway.popPacket();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
}

// The emulated module reads its line from a thread that a loaded machine may hold up far longer
// than a real module's line stalls: a frame that fills the line waits for it that long.
class LongFrameTest : public PluggedModule, public GatewayTest {
protected:
    static constexpr std::int64_t moduleReadStallMs = 30000;

    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        ASSERT_TRUE(gateway.open(false));
    }

    Gateway gateway{&TestClock::now, moduleAnswerWaitMs, moduleReadStallMs};
};

// A frame larger than the line takes at once goes out whole: the writes that find the line
// full are waited out, not taken for the end of the frame.
TEST_F(LongFrameTest, AFrameLongerThanTheLineTakesGoesOutWhole)
{
    module.setAnswer(EnOceanModule::Answer::Silent);
    Bytes command(60000);
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = std::uint8_t(i * 7);
    const Packet big = Packet::makeCommonCommand(command.data(), command.size());
    ASSERT_TRUE(gateway.sendNoWait(big));
    ASSERT_TRUE(module.waitForFrames(1));
    EXPECT_EQ(module.frames(), std::vector<Bytes>{big.frame()});
}

} // namespace
