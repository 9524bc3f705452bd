#include <civetweb.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

namespace e2e {
namespace {

TEST(BrokerTest, RelaysMessagesAndLogsClients)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    MqttProbe probe(broker.url());
    ASSERT_TRUE(probe.connect());
    ASSERT_TRUE(probe.publish("pt:j1/mt:evt/rt:app/rn:test/ad:1", R"({"v":1})", 1));

    std::optional<MqttMessage> got = probe.waitForTopic("pt:j1/mt:evt/rt:app/rn:test/ad:1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, R"({"v":1})");
    EXPECT_TRUE(broker.waitForLog("Received SUBSCRIBE"));
}

TEST(BrokerTest, RestartsOnTheSamePortAndProbeReconnects)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    uint16_t port = broker.port();
    MqttProbe probe(broker.url());
    ASSERT_TRUE(probe.connect());

    ASSERT_TRUE(broker.restart());
    EXPECT_EQ(broker.port(), port);
    ASSERT_TRUE(probe.connect());
    ASSERT_TRUE(probe.publish("after/restart", "x", 1));
    EXPECT_TRUE(probe.waitForTopic("after/restart"));
}

TEST(BrokerTest, WaitForGivesUpOnMissingMessage)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    MqttProbe probe(broker.url());
    ASSERT_TRUE(probe.connect());
    ASSERT_TRUE(probe.publish("one", "1", 1));
    ASSERT_TRUE(probe.waitForTopic("one"));
    // A message before `from` does not count.
    EXPECT_FALSE(probe.waitForTopic("one", std::chrono::milliseconds(50), probe.count()));
}

// A program file that a build is rewriting cannot be run ("Text file busy"): the start fails
// at once and says why, instead of leaving a test to wait for a process that never ran.
TEST(ChildProcess, StartFailsAtOnceWhenTheProgramCannotBeRun)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.write("program", "#!/bin/sh\nexit 3\n"));
    const std::filesystem::path program = folder / "program";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    Process process;
    const int writing = open(program.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    EXPECT_FALSE(process.start({program.string()}, environmentWith({}), STDOUT_FILENO, STDERR_FILENO));
    close(writing);
    EXPECT_FALSE(process.start({(folder / "missing").string()}, environmentWith({}), STDOUT_FILENO, STDERR_FILENO));
    ASSERT_TRUE(process.start({program.string()}, environmentWith({}), STDOUT_FILENO, STDERR_FILENO));
    EXPECT_EQ(process.waitForExit(kWait), 3);
}

// The hub's end of a module's line, opened as the hub opens it.
class HubEnd {
public:
    explicit HubEnd(const EnOceanModule& module)
        : fd_(::open(module.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~HubEnd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    HubEnd(const HubEnd&) = delete;
    HubEnd& operator=(const HubEnd&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool write(const Bytes& bytes) const { return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    // The next `count` bytes from the module, or fewer when they do not come in time.
    Bytes read(std::size_t count) const
    {
        Bytes bytes(count);
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (got < count && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{fd_, POLLIN, 0};
            ::poll(&readable, 1, 100);
            const ssize_t read = ::read(fd_, bytes.data() + got, count - got);
            if (read > 0) got += std::size_t(read);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    const int fd_;
};

// A module hung by the test reads and answers nothing the hub writes once hang() has returned,
// wherever its thread was at that moment; once recover() has returned it answers what the hub
// writes. Each round writes a base-ID write while hung, which the module would take and answer,
// then a base-ID read after the recovery: the read alone is taken and answered.
TEST(EnOceanModuleTest, HangAndRecoverTakeEffectBeforeTheyReturn)
{
    EnOceanModule module;
    ASSERT_TRUE(module.isOpen());
    const HubEnd hub(module);
    ASSERT_TRUE(hub.isOpen());
    using Module = EnOceanModule;
    const Bytes writeBaseId = Module::frame(Module::commonCommand, {Module::writeBaseId, 0xFF, 0x90, 0x00, 0x00});
    const Bytes readBaseId = Module::frame(Module::commonCommand, {Module::readBaseId});
    const Bytes baseIdAnswer = Module::frame(Module::response, {0x00, 0xFF, 0x80, 0x00, 0x00}, {10});
    constexpr std::size_t rounds = 200;
    for (std::size_t round = 1; round <= rounds; ++round) {
        module.hang();
        ASSERT_TRUE(hub.write(writeBaseId));
        module.recover();
        ASSERT_TRUE(hub.write(readBaseId));
        ASSERT_TRUE(module.waitForFrames(round));
        ASSERT_EQ(module.frameCount(), round) << "a frame written to the hung module was taken";
        ASSERT_EQ(hub.read(baseIdAnswer.size()), baseIdAnswer) << "round " << round;
    }
    EXPECT_EQ(module.frames(), std::vector<Bytes>(rounds, readBaseId));
    EXPECT_EQ(module.baseId(), 0xFF800000u);
}

// A telegram written to a hung module, then one after its return: the way it hangs says whether
// it reads the first while hung, the way it comes back whether it answers the first and passes
// it on before the second. Every return answers the second; a late one `lateAnswer` after it.
TEST(EnOceanModuleTest, AHungModuleComesBackWithWhatItKept)
{
    using Module = EnOceanModule;
    using Hang = Module::Hang;
    using Return = Module::Return;
    struct Case {
        Hang hang;
        Return comeBack;
        bool readWhileHung;
        bool firstAnswered;
    };
    const Case cases[] = {
        {Hang::LosesFrames, Return::AnswersAtOnce, true, false},
        {Hang::LosesFrames, Return::AnswersKeptFrames, true, false},
        {Hang::LosesFrames, Return::AnswersLate, true, false},
        {Hang::StopsReading, Return::AnswersAtOnce, false, false},
        {Hang::StopsReading, Return::AnswersKeptFrames, false, true},
        {Hang::StopsReading, Return::AnswersLate, false, false},
        {Hang::KeepsFrames, Return::AnswersAtOnce, true, false},
        {Hang::KeepsFrames, Return::AnswersKeptFrames, true, true},
        {Hang::KeepsFrames, Return::AnswersLate, true, false},
    };
    const auto telegram = [](std::uint8_t data) {
        return Module::frame(Module::radioErp1, {0xF6, data, 0xFF, 0x80, 0x00, 0x01, 0x00});
    };
    const Bytes first = telegram(0x70);
    const Bytes second = telegram(0x50);
    const Bytes answer = Module::frame(Module::response, {0x00});
    for (const Case& c : cases) {
        const std::string name = "case " + std::to_string(&c - cases);
        Module module;
        ASSERT_TRUE(module.isOpen());
        const HubEnd hub(module);
        ASSERT_TRUE(hub.isOpen());
        module.hang(c.hang);
        ASSERT_TRUE(hub.write(first));
        if (c.readWhileHung) {
            ASSERT_TRUE(module.waitForFrames(1)) << name;
        }
        module.recover(c.comeBack);
        ASSERT_TRUE(hub.write(second));
        const std::size_t frames = c.readWhileHung || c.firstAnswered ? 2 : 1;
        ASSERT_TRUE(module.waitForFrames(frames)) << name;
        Bytes answers = answer;
        if (c.firstAnswered) answers.insert(answers.end(), answer.begin(), answer.end());
        EXPECT_EQ(hub.read(answers.size()), answers) << name;

        const std::vector<Module::Received> received = module.received();
        ASSERT_EQ(received.size(), frames) << name;
        EXPECT_EQ(received.back().frame, second) << name;
        ASSERT_TRUE(received.back().passedOnAt) << name;
        EXPECT_FALSE(received.back().kept) << name;
        if (frames == 2) {
            EXPECT_EQ(received.front().frame, first) << name;
            EXPECT_EQ(received.front().readLive, c.hang != Hang::StopsReading) << name;
            EXPECT_EQ(received.front().kept, c.firstAnswered) << name;
            EXPECT_EQ(received.front().passedOnAt.has_value(), c.firstAnswered) << name;
            if (c.firstAnswered) {
                EXPECT_LE(*received.front().passedOnAt, *received.back().passedOnAt) << name;
            }
        }
        ASSERT_TRUE(module.returnedAt()) << name;
        if (c.comeBack == Return::AnswersLate) {
            EXPECT_GE(*module.returnedAt() - received.back().readAt, Module::lateAnswer) << name;
        }
    }
}

// A WebSocket server of the test's own that answers each request with a final response, after
// a progress reply for cmd "slow", and twice for cmd "twice".
class EchoServer {
public:
    EchoServer() : port_(freeLoopbackPort())
    {
        mg_init_library(0);
        std::string listening = "127.0.0.1:" + std::to_string(port_);
        const char* options[] = {"listening_ports", listening.c_str(), "num_threads", "2", nullptr};
        context_ = mg_start(nullptr, nullptr, options);
        if (context_)
            mg_set_websocket_handler(context_, "/", nullptr, nullptr, &EchoServer::onData, nullptr, nullptr);
    }
    ~EchoServer() { mg_stop(context_); }
    bool started() const { return context_ != nullptr; }
    uint16_t port() const { return port_; }

private:
    static void answer(mg_connection* connection, const nlohmann::json& requestId, const nlohmann::json& success)
    {
        nlohmann::json response = {
            {"ver", "amberQuay"},
            {"msg",
             {{"type", "response"},
              {"dst", "app"},
              {"data", {{"errors", nullptr}, {"param", nullptr}, {"requestId", requestId}, {"success", success}}}}}};
        std::string text = response.dump();
        mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    }

    static int onData(mg_connection* connection, int flags, char* data, size_t length, void*)
    {
        if ((flags & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT)
            return 1;
        nlohmann::json request = nlohmann::json::parse(std::string(data, length), nullptr, false);
        nlohmann::json cmd = field(request, "/msg/data/cmd");
        nlohmann::json requestId = field(request, "/msg/data/requestId");
        if (cmd == "slow")
            answer(connection, requestId, nullptr);
        answer(connection, requestId, true);
        if (cmd == "twice")
            answer(connection, requestId, false);
        return 1;
    }

    uint16_t port_;
    mg_context* context_ = nullptr;
};

// One server for the suite: stopping one takes the WebSocket library a while.
class AppClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new EchoServer; }
    static void TearDownTestSuite() { delete server; }
    void SetUp() override { ASSERT_TRUE(server->started()); }

    static EchoServer* server;
};

EchoServer* AppClientTest::server = nullptr;

TEST_F(AppClientTest, RequestWaitsForTheFinalResponse)
{
    AppClient app(server->port());
    ASSERT_TRUE(app.connect());

    for (const char* cmd : {"get", "slow"}) {
        nlohmann::json data = {{"cmd", cmd}, {"component", "device"}};
        std::optional<nlohmann::json> response = app.request(data);
        ASSERT_TRUE(response) << cmd;
        EXPECT_EQ(response->at("/msg/data/requestId"_json_pointer), data["requestId"]);
        EXPECT_EQ(response->at("/msg/data/success"_json_pointer), true);
    }
    // The client's own request id is kept.
    nlohmann::json data = {{"cmd", "get"}, {"requestId", 42}};
    EXPECT_TRUE(app.request(data));
}

TEST_F(AppClientTest, ASecondResponseFailsTheTest)
{
    auto app = std::make_unique<AppClient>(server->port());
    ASSERT_TRUE(app->connect());

    nlohmann::json data = {{"cmd", "twice"}};
    ASSERT_TRUE(app->request(data));
    ASSERT_TRUE(app->waitFor([](const nlohmann::json& frame) { return field(frame, "/msg/data/success") == false; }));
    EXPECT_NONFATAL_FAILURE(app->expectSingleResponses(), "got 2 responses");
    // The client checks once more when it goes.
    EXPECT_NONFATAL_FAILURE(app.reset(), "got 2 responses");
}

} // namespace
} // namespace e2e
