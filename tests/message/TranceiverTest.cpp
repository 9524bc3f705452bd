#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callback/CallbackService.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "harness/Harness.h"
#include "harness/OutputFile.h"
#include "tests/support/ScratchRoot.h"
#include "harness/PortLock.h"
#include "request/Message.h"
#include "message/ClientWriter.h"
#include "message/MessageHandler.h"
#include "message/MessageTranceiver.h"
#include "request/Notify.h"
#include "service/ConfigService.h"
#include "service/HubService.h"
#include "service/LearnHandler.h"
#include "service/TimerService.h"
#include "service/TranceiverNotifier.h"
#include "triggers/ServiceManager.h"
#include "util/Json.h"
#include "util/log.h"
#include "util/Paths.h"
#include "vesk/VeskDeviceProxy.h"
#include "vesk/VeskHandler.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A WebSocket client that completes its handshake and then reads only when told to, with a
// receive buffer as small as the system allows unless it is given one (0: the system's own). It
// can still send.
class StalledClient {
public:
    static constexpr int systemReceiveBuffer = 0;

    explicit StalledClient(int receiveBuffer = 1) : receiveBuffer_(receiveBuffer) {}
    ~StalledClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // True once the server has answered the handshake that offers the key.
    bool connect(const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer_ != systemReceiveBuffer)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1989);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1989\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n"
                                      "Sec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_, handshake.data(), handshake.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(handshake.size()))
            return false;
        // The answer, a byte at a time, so that no frame after it is taken off the socket.
        std::string answer;
        char byte;
        while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &byte, 1, 0) == 1)
            answer.push_back(byte);
        return answer.starts_with("HTTP/1.1 101");
    }

    // Ends both directions: a send that waits on a full socket fails at once.
    void shutDown() { ::shutdown(fd_, SHUT_RDWR); }

    // Sends the text as one masked frame (the mask is zero), waiting while the socket is full.
    bool sendFrame(const std::string& text)
    {
        std::string frame = {'\x81', '\xff'};
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>(static_cast<uint64_t>(text.size()) >> shift));
        frame.append(4, '\0');
        frame += text;
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    // Frames the server has written since the handshake, read until they are enough or none
    // came for a while, at most the given bytes a read. It never pauses between reads: the server
    // drops a client to which a write makes no progress for its time-out, and a reader that
    // stops of its own accord, however briefly, would leave it to a loaded machine's scheduler
    // whether it looks like one.
    std::vector<std::string> readFrames(const std::function<bool(const std::vector<std::string>&)>& enough,
                                        size_t readBytes = 64 * 1024)
    {
        std::vector<std::string> frames;
        std::string bytes;
        std::vector<char> chunk(readBytes);
        pollfd readable{fd_, POLLIN, 0};
        readEnd_ = "enough frames";
        while (!enough(frames)) {
            if (::poll(&readable, 1, static_cast<int>(e2e::kWait.count())) != 1) {
                readEnd_ = "no byte came for " + std::to_string(e2e::kWait.count()) + " ms";
                break;
            }
            const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                readEnd_ = got == 0 ? "closed by the server" : std::string("recv: ") + std::strerror(errno);
                break;
            }
            bytes.append(chunk.data(), static_cast<size_t>(got));
            bytes.erase(0, takeFrames(bytes, frames));
        }
        return frames;
    }
    // Why the last readFrames() stopped reading.
    const std::string& readEnd() const { return readEnd_; }

    // Appends the whole frames at the start of the bytes; the bytes they took.
    static size_t takeFrames(const std::string& bytes, std::vector<std::string>& frames)
    {
        size_t at = 0;
        while (at + 2 <= bytes.size()) {
            uint64_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
            size_t header = 2;
            const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (at + header + extra > bytes.size())
                break;
            if (extra) {
                length = 0;
                for (int i = 0; i < extra; ++i)
                    length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
                header += extra;
            }
            if (at + header + length > bytes.size())
                break;
            frames.push_back(bytes.substr(at + header, length));
            at += header + length;
        }
        return at;
    }

    void shrinkSendBuffer()
    {
        const int small = 64 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }

private:
    const int receiveBuffer_;
    int fd_ = -1;
    std::string readEnd_;
};

// Holds the server's thread at the end of a handshake while closed; the fixture opens it when
// the test ends.
class HandshakeGate {
public:
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        opened_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
};

// The transport as the service container builds it, against a broker of the test's own and
// with its files in a scratch folder; the test plays the main loop.
// The services that answer requests, around the test's own tranceiver, in the container's order.
struct AnsweringServices {
    explicit AnsweringServices(MessageTranceiver& tranceiver, DataStorage& store, VeskHandler& bus, EventHub& events)
        : proxy(store, tranceiver, bus)
        , hub(callbacks, store, bus, tranceiver)
        , notifier(tranceiver)
        , manager(store, notifier, callbacks, events, bus, hub.site())
        , learn(store, bus, tranceiver)
        , config(store)
        , timerContext(store, manager)
        , timers(timerContext)
        , handler({tranceiver, store, hub, manager, learn, config, timers, proxy})
    {
    }

    CallbackService callbacks;
    VeskDeviceProxy proxy;
    HubService hub;
    TranceiverNotifier notifier;
    ServiceManager manager;
    LearnHandler learn;
    ConfigService config;
    SystemTimerContext timerContext;
    TimerService timers;
    MessageHandler handler;
};

class Tranceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The app endpoint's port is fixed: the same machine-wide lock as the daemons of the
        // end-to-end tests.
        ASSERT_TRUE(portLock.acquire());
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(bus.connect());
        ASSERT_TRUE(useScratchRoot());
        setenv("MQTT_URL", broker.url().c_str(), 1);
        dataStorage = std::make_unique<DataStorage>(eventHub);
        veskHandler = std::make_unique<VeskHandler>(*dataStorage, eventHub);
        tranceiver = std::make_unique<MessageTranceiver>(*veskHandler, [this] { handshakes.pass(); });
        services = std::make_unique<AnsweringServices>(*tranceiver, *dataStorage, *veskHandler, eventHub);
    }

    void TearDown() override
    {
        handshakes.open();
        services.reset();
        tranceiver.reset();
        veskHandler.reset();
        dataStorage.reset();
    }

    // Connects a client and waits until the tranceiver has registered it: a broadcast reaches it.
    // Each probe has an id of its own and only the last one sent counts: a client gets its
    // frames in order, so once that one is in, no earlier probe can still arrive.
    bool connect(e2e::AppClient& client)
    {
        if (!client.connect())
            return false;
        const size_t from = client.count();
        int probes = 0;
        return e2e::eventually([&] {
            const std::string id = "probe " + std::to_string(++probes);
            tranceiver->broadcastToClients(Notify::build(Command::get, Component::hub, id));
            return client.waitFor([&](const json& frame) { return e2e::field(frame, "/msg/data/id") == id; }, 50ms,
                                  from).has_value();
        });
    }

    static bool isProbe(const json& frame)
    {
        const json id = e2e::field(frame, "/msg/data/id");
        return id.is_string() && id.get<std::string>().starts_with("probe");
    }

    // Whether the stalled clients' writers start once their handshakes are answered, or wait
    // for the handshake gate to open.
    enum class StalledWriters { start, wait };

    // Connects the reader, then the stalled clients; `stalled` receives the latter as the main
    // loop welcomed them.
    void connectAfterReader(e2e::AppClient& reader, std::span<StalledClient> clients,
                            std::vector<MessageTranceiver::Client>& stalled,
                            StalledWriters writers = StalledWriters::start)
    {
        ASSERT_TRUE(connect(reader));
        if (writers == StalledWriters::wait)
            handshakes.close();
        for (StalledClient& client : clients)
            ASSERT_TRUE(client.connect());
        struct Welcomed {
            std::vector<MessageTranceiver::Client> clients;
            void take(const MessageTranceiver::Client& client) { clients.push_back(client); }
        } welcomed;
        const CallbackPromise registration = tranceiver->onClientConnected({&welcomed, &Welcomed::take});
        process();
        ASSERT_EQ(welcomed.clients.size(), clients.size() + 1);
        stalled.assign(welcomed.clients.begin() + 1, welcomed.clients.end());
    }

    // One request step of the main loop.
    void process() { services->handler.processRequests(); }

    e2e::PortLock portLock;
    HandshakeGate handshakes;
    e2e::Broker broker;
    e2e::MqttProbe bus{broker.url()};
    EventHub eventHub;
    std::unique_ptr<DataStorage> dataStorage;
    std::unique_ptr<VeskHandler> veskHandler;
    std::unique_ptr<MessageTranceiver> tranceiver;
    std::unique_ptr<AnsweringServices> services;
};

TEST_F(Tranceiver, BroadcastReachesEveryClient)
{
    e2e::AppClient first, second;
    ASSERT_TRUE(connect(first));
    ASSERT_TRUE(connect(second));
    const size_t fromFirst = first.count(), fromSecond = second.count();
    Json::Value param(Json::objectValue);
    param["name"] = "hall";
    Notify notify = Notify::added(Component::room, param);
    tranceiver->broadcast(notify);
    const auto added = [](const json& frame) { return e2e::field(frame, "/msg/data/param/name") == "hall"; };
    EXPECT_TRUE(first.waitFor(added, e2e::kWait, fromFirst));
    EXPECT_TRUE(second.waitFor(added, e2e::kWait, fromSecond));
}

TEST_F(Tranceiver, BroadcastWithNoClientStillReachesTheBusAndClientsOnlyNotificationsDoNot)
{
    const char* eventTopic = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "clients only"));
    Json::Value param(7);
    Notify notify(Command::delete_, Component::thing, 7, param);
    tranceiver->broadcast(notify);

    const std::optional<e2e::MqttMessage> published = bus.waitForTopic(eventTopic);
    ASSERT_TRUE(published);
    const json event = json::parse(published->payload);
    EXPECT_EQ(event["type"], "evt.ls7.notify");
    EXPECT_EQ(event["val"], json::parse(R"({"cmd":"delete","component":"thing","id":7,"param":7})"));
    EXPECT_FALSE(bus.waitForTopic(eventTopic, 300ms, bus.count()));
    for (const e2e::MqttMessage& message : bus.messages())
        EXPECT_EQ(message.payload.find("clients only"), std::string::npos);

    // The first client to come gets what is broadcast from then on, and nothing from before.
    e2e::AppClient first;
    ASSERT_TRUE(connect(first));
    const size_t from = first.count();
    tranceiver->broadcast(notify);
    const auto isThing = [](const json& frame) { return e2e::field(frame, "/msg/data/component") == "thing"; };
    EXPECT_TRUE(first.waitFor(isThing, e2e::kWait, from));
    for (const std::string& text : first.frames())
        EXPECT_EQ(text.find("clients only"), std::string::npos);
}

TEST_F(Tranceiver, WelcomesEachNewClientOnceWithItsOwnId)
{
    struct Greeter {
        std::vector<int64_t> welcomed;
        void greet(const MessageTranceiver::Client& client)
        {
            welcomed.push_back(client.id);
            MessageTranceiver::sendToClient(client, Notify::build(Command::edit, Component::hub, "welcome"));
        }
    } greeter;
    const CallbackPromise registration = tranceiver->onClientConnected({&greeter, &Greeter::greet});
    const std::vector<int64_t>& welcomed = greeter.welcomed;
    const auto isWelcome = [](const json& frame) { return e2e::field(frame, "/msg/data/id") == "welcome"; };

    e2e::AppClient first, second;
    ASSERT_TRUE(connect(first));
    process();
    EXPECT_TRUE(first.waitFor(isWelcome));
    ASSERT_TRUE(connect(second));
    process();
    process();
    EXPECT_TRUE(second.waitFor(isWelcome));
    EXPECT_EQ(welcomed, (std::vector<int64_t>{0, 1}));
    // Nobody got another's welcome.
    size_t firstWelcomes = 0;
    for (const std::string& text : first.frames())
        firstWelcomes += isWelcome(json::parse(text));
    EXPECT_EQ(firstWelcomes, 1u);
}

TEST_F(Tranceiver, FullTableClosesTheNextConnectionAndFreesASlotOnClose)
{
    std::vector<std::unique_ptr<e2e::AppClient>> clients;
    for (int i = 0; i < 15; ++i) {
        clients.push_back(std::make_unique<e2e::AppClient>());
        ASSERT_TRUE(connect(*clients.back())) << i;
    }
    e2e::AppClient refused;
    ASSERT_TRUE(refused.connect());
    EXPECT_TRUE(e2e::eventually([&] { return refused.closedByServer(); }));

    clients.front()->close();
    e2e::AppClient late;
    EXPECT_TRUE(connect(late));
}

// The server gives up on a handshake whose key it cannot answer without ever closing the
// client: such a connection must take no client slot, or a handful of them would fill the
// table, and a later connection served by the same server thread would inherit the writer
// and the backlog of the one that failed.
TEST_F(Tranceiver, HandshakesThatFailTakeNoClientSlot)
{
    for (int i = 0; i < 16; ++i) {
        StalledClient failed;
        EXPECT_FALSE(failed.connect(std::string(64, 'k'))) << i;
    }
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "before"));
    e2e::AppClient client;
    ASSERT_TRUE(connect(client));
    EXPECT_FALSE(client.closedByServer());
    for (const std::string& text : client.frames())
        EXPECT_NE(e2e::field(json::parse(text), "/msg/data/id"), "before");
}

TEST_F(Tranceiver, HandlesSixteenRequestsAPassInArrivalOrder)
{
    e2e::AppClient client;
    ASSERT_TRUE(connect(client));
    const e2e::OutputFile output(scratchRootPath() / "stdout");
    const size_t from = client.count();
    for (int i = 0; i < 20; ++i) {
        const json data = {{"cmd", "get"}, {"component", "device"}, {"id", i}, {"requestId", i}};
        ASSERT_TRUE(client.send(json{{"ver", "amberQuay"},
                                     {"msg", {{"type", "request"}, {"dst", "tessarin"}, {"src", "app"}, {"data", data}}}}
                                    .dump()));
    }
    // The server's thread of the connection decodes its frames in order and queues each
    // request before it reads the next frame: once it has dropped a frame sent after the 20,
    // they are all queued.
    ASSERT_TRUE(client.send("after the requests"));
    ASSERT_TRUE(output.waitFor("Message: dropping after the requests - the message is not valid JSON.\n"));
    const auto answered = [](int requestId) {
        return [requestId](const json& frame) { return e2e::AppClient::isFinalResponseTo(frame, requestId); };
    };

    process();
    EXPECT_TRUE(client.waitFor(answered(15), e2e::kWait, from));
    EXPECT_FALSE(client.waitFor(answered(16), 300ms, from));
    process();
    EXPECT_TRUE(client.waitFor(answered(19), e2e::kWait, from));

    std::vector<int> order;
    for (const std::string& text : client.frames()) {
        const json frame = json::parse(text);
        if (e2e::field(frame, "/msg/type") == "response")
            order.push_back(e2e::field(frame, "/msg/data/requestId"));
    }
    std::vector<int> arrival(20);
    std::iota(arrival.begin(), arrival.end(), 0);
    EXPECT_EQ(order, arrival);
}

TEST_F(Tranceiver, ClientsComingAndGoingDuringBroadcastsLoseNothingElse)
{
    e2e::AppClient steady;
    ASSERT_TRUE(connect(steady));
    std::atomic<bool> churning{true};
    std::thread churn([&] {
        while (churning) {
            e2e::AppClient passing;
            if (passing.connect(1s))
                std::this_thread::sleep_for(1ms);
        }
    });
    const size_t from = steady.count();
    constexpr int broadcasts = 300;
    for (int i = 0; i < broadcasts; ++i) {
        Notify notify = Notify::build(Command::set, Component::house, i);
        tranceiver->broadcastToClients(notify);
        if (i % 30 == 0)
            std::this_thread::sleep_for(5ms);
    }
    const auto last = [](const json& f) { return e2e::field(f, "/msg/data/id") == broadcasts - 1; };
    EXPECT_TRUE(steady.waitFor(last, e2e::kWait, from));
    churning = false;
    churn.join();
    // Only the house frames count, not the probes that connected the client.
    std::vector<int> received;
    for (const std::string& text : steady.frames()) {
        const json frame = json::parse(text);
        if (e2e::field(frame, "/msg/data/component") == "house")
            received.push_back(e2e::field(frame, "/msg/data/id"));
    }
    std::vector<int> sent(broadcasts);
    std::iota(sent.begin(), sent.end(), 0);
    EXPECT_EQ(received, sent);
}

// The frames that the main loop queues during a pass go out together at its end, in order;
// another thread's frames are not held, and a client that connects meanwhile gets none of the
// frames queued before it.
TEST_F(Tranceiver, HeldFramesGoOutTogetherWhenReleased)
{
    e2e::AppClient client;
    ASSERT_TRUE(connect(client));
    const size_t from = client.count();
    const auto isHouse = [](const json& frame) { return e2e::field(frame, "/msg/data/component") == "house"; };
    tranceiver->holdFrames();
    for (int i = 0; i < 5; ++i)
        tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, i));
    std::thread([&] { tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "other")); }).join();
    ASSERT_TRUE(client.waitFor(isHouse, e2e::kWait, from));
    e2e::AppClient late;
    ASSERT_TRUE(late.connect());
    std::thread([&] {
        e2e::eventually([&] {
            if (late.waitFor(isProbe, 50ms))
                return true;
            tranceiver->broadcastToClients(Notify::build(Command::get, Component::hub, "probe"));
            return false;
        });
    }).join();
    ASSERT_TRUE(late.waitFor(isProbe, 0ms));
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, 5));
    tranceiver->releaseFrames();

    const auto last = [](const json& frame) { return e2e::field(frame, "/msg/data/id") == 5; };
    ASSERT_TRUE(client.waitFor(last, e2e::kWait, from));
    ASSERT_TRUE(late.waitFor(last));
    std::vector<json> ids;
    for (const std::string& text : client.frames())
        if (const json frame = json::parse(text); isHouse(frame))
            ids.push_back(e2e::field(frame, "/msg/data/id"));
    EXPECT_EQ(ids, (std::vector<json>{"other", 0, 1, 2, 3, 4, 5}));
    std::vector<json> lateIds;
    for (const std::string& text : late.frames())
        if (const json frame = json::parse(text); isHouse(frame))
            lateIds.push_back(e2e::field(frame, "/msg/data/id"));
    EXPECT_EQ(lateIds, (std::vector<json>{5}));
}

// The frames that wait for a client together go out in one write: each arrives whole and the
// same, whatever the form of its length, and in order.
TEST_F(Tranceiver, FramesWrittenTogetherArriveWholeAndInOrder)
{
    e2e::AppClient client;
    ASSERT_TRUE(connect(client));
    const size_t from = client.count();
    std::vector<std::string> sent;
    tranceiver->holdFrames();
    // Around the limits of the one-byte, two-byte and eight-byte lengths, and of one write.
    const size_t sizes[] = {125, 126, 127, 65535, 65536, 200, 70000, 125, 64 * 1024 - 300, 300};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Notify notify = Notify::build(Command::set, Component::house, int(i));
        notify.param() = "";
        const size_t base = HL::toJsonText(notify.envelope()).size();
        notify.param() = std::string(sizes[i] - base, 'x');
        sent.push_back(HL::toJsonText(notify.envelope()));
        ASSERT_EQ(sent.back().size(), sizes[i]);
        tranceiver->broadcastToClients(notify);
    }
    tranceiver->releaseFrames();
    const auto last = [&](const json& frame) { return e2e::field(frame, "/msg/data/id") == int(std::size(sizes)) - 1; };
    ASSERT_TRUE(client.waitFor(last, e2e::kWait, from));
    const std::vector<std::string> frames = client.frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + long(from), frames.end()), sent);
}

// A notification for every client whose envelope text is the given size, at least its size
// with an empty text.
Notify sizedNotify(const std::string& id, size_t size)
{
    Notify notify = Notify::build(Command::set, Component::house, id);
    notify.param() = "";
    const size_t base = HL::toJsonText(notify.envelope()).size();
    notify.param() = std::string(size > base ? size - base : 0, 'x');
    return notify;
}

// The text id of a frame built by sizedNotify, read without parsing the frame: the frames are
// large and many.
std::string idIn(const std::string& text)
{
    constexpr std::string_view key = R"("id":")";
    const size_t start = text.find(key);
    if (start == std::string::npos)
        return {};
    const size_t from = start + key.size();
    return text.substr(from, text.find('"', from) - from);
}

// The ids of one sender's frames among the texts, in the order they came; every such frame must
// be the very text that was sent with its id.
std::vector<int> idsFrom(char sender, const std::vector<std::string>& texts, const std::map<std::string, std::string>& sent)
{
    std::vector<int> ids;
    for (const std::string& text : texts) {
        const std::string id = idIn(text);
        if (id.empty() || id.front() != sender)
            continue;
        const auto found = sent.find(id);
        EXPECT_TRUE(found != sent.end() && found->second == text) << id << " arrived changed";
        ids.push_back(std::stoi(id.substr(1)));
    }
    return ids;
}

std::vector<int> idsBetween(int first, int end)
{
    std::vector<int> ids(size_t(std::max(end - first, 0)));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// A client whose own thread takes what the server writes as soon as it comes, at most the given
// bytes a read, until the frame with the id "end"; its frames are looked at only once it is done.
// It does nothing else while it reads: a client that parsed each frame as it came would, on a
// loaded machine, fall so far behind that a write to it waits past the server's time-out, and
// the server would drop it as a client that stopped reading.
class EndReader {
public:
    EndReader(int receiveBuffer, size_t readBytes) : client_(receiveBuffer), readBytes_(readBytes) {}
    // A test that stops early leaves no reader waiting for frames that will not come.
    ~EndReader()
    {
        client_.shutDown();
        finish();
    }
    EndReader(const EndReader&) = delete;
    EndReader& operator=(const EndReader&) = delete;

    // Once the server has answered the handshake, the client is registered: it gets every frame
    // queued from then on.
    bool connect()
    {
        if (!client_.connect())
            return false;
        thread_ = std::thread([this] {
            frames_ = client_.readFrames(
                [](const std::vector<std::string>& frames) { return !frames.empty() && idIn(frames.back()) == "end"; },
                readBytes_);
        });
        return true;
    }
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Once finished: the frames, and why the reading stopped.
    const std::vector<std::string>& frames() const { return frames_; }
    const std::string& readEnd() const { return client_.readEnd(); }

private:
    StalledClient client_;
    const size_t readBytes_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

// The main loop's passes hand frames of every size over to fast clients, to clients that read
// through tiny buffers a few kilobytes at a time, and to a client that joins in the middle of a
// pass, while another thread queues frames of its own at the same time: each client gets each
// frame meant for it once, whole and in its sender's order. The sizes reach around the limits
// of the frame header's lengths and of one write, and past a write.
TEST_F(Tranceiver, EveryClientGetsEveryFrameOnceAndInOrder)
{
    // Each broadcast would log its whole text: megabytes nobody reads.
    struct QuietLog {
        QuietLog() { HL::setLogLevel(HL::LogLevel::info); }
        ~QuietLog() { HL::setLogLevel(HL::LogLevel::debug); }
    } quiet;
    constexpr int systemBuffer = StalledClient::systemReceiveBuffer, smallBuffer = 32 * 1024;
    constexpr size_t largeReads = 64 * 1024, smallReads = 8 * 1024;
    EndReader fast[] = {{systemBuffer, largeReads}, {systemBuffer, largeReads}, {systemBuffer, largeReads}};
    EndReader slow[] = {{smallBuffer, smallReads}, {smallBuffer, smallReads}};
    for (EndReader& client : fast)
        ASSERT_TRUE(client.connect());
    for (EndReader& client : slow)
        ASSERT_TRUE(client.connect());

    const size_t sizes[] = {125,   126, 127,   300,   65535, 1000, 32768, 32768, 4000, 65536, 200,
                            65537, 126, 10000, 100000, 127,  500,  65536, 65536, 300,  2000, 70000};
    const size_t passLengths[] = {1, 5, 0, 13, 2, 8, 3, 21, 1, 1};
    // The client joins in the middle of a pass of 21 frames.
    constexpr int mainFrames = 220, otherFrames = 150, joinAt = 150;
    std::map<std::string, std::string> sent;
    std::vector<Notify> mainNotifies, otherNotifies;
    const auto add = [&](std::vector<Notify>& notifies, const std::string& id, size_t size) {
        notifies.push_back(sizedNotify(id, size));
        sent[id] = HL::toJsonText(notifies.back().envelope());
    };
    for (int i = 0; i < mainFrames; ++i)
        add(mainNotifies, "m" + std::to_string(i), sizes[size_t(i) % std::size(sizes)]);
    for (int i = 0; i < otherFrames; ++i)
        add(otherNotifies, "o" + std::to_string(i), 100 + size_t(i) * 37 % 3000);

    EndReader late(systemBuffer, largeReads);
    std::jthread other([&] {
        for (const Notify& notify : otherNotifies)
            tranceiver->broadcastToClients(notify);
    });
    for (int next = 0, pass = 0; next < mainFrames; ++pass) {
        tranceiver->holdFrames();
        for (size_t n = 0; n < passLengths[size_t(pass) % std::size(passLengths)] && next < mainFrames; ++n, ++next) {
            if (next == joinAt) {
                ASSERT_TRUE(late.connect());
            }
            tranceiver->broadcastToClients(mainNotifies[size_t(next)]);
        }
        tranceiver->releaseFrames();
        std::this_thread::sleep_for(1ms);
    }
    other.join();
    // Each client's last frame: it comes after everything else that was queued for it.
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "end"));

    const std::pair<const char*, std::span<EndReader>> kinds[] = {{"fast", fast}, {"slow", slow}};
    for (const auto& [kind, clients] : kinds) {
        for (size_t i = 0; i < clients.size(); ++i) {
            EndReader& client = clients[i];
            client.finish();
            SCOPED_TRACE(std::string(kind) + " client " + std::to_string(i) + ", reading ended: " + client.readEnd());
            EXPECT_EQ(idsFrom('m', client.frames(), sent), idsBetween(0, mainFrames));
            EXPECT_EQ(idsFrom('o', client.frames(), sent), idsBetween(0, otherFrames));
        }
    }
    // The client that joined gets nothing that was queued before it connected, and then
    // everything: of the other thread's frames, those from some point on.
    late.finish();
    SCOPED_TRACE("late client, reading ended: " + late.readEnd());
    EXPECT_EQ(idsFrom('m', late.frames(), sent), idsBetween(joinAt, mainFrames));
    const std::vector<int> lateOthers = idsFrom('o', late.frames(), sent);
    EXPECT_EQ(lateOthers, idsBetween(otherFrames - int(lateOthers.size()), otherFrames));
}

// A client is registered before its handshake is answered: what is broadcast once it sees
// itself connected reaches it, even when the sender has dealt with the broadcast before the
// server's thread is done with the handshake.
TEST_F(Tranceiver, BroadcastRightAfterConnectingReachesTheNewClient)
{
    e2e::AppClient witness;
    ASSERT_TRUE(connect(witness));
    const auto isBroadcast = [](const json& frame) { return e2e::field(frame, "/msg/data/id") == 7; };
    handshakes.close();
    e2e::AppClient client;
    ASSERT_TRUE(client.connect());
    const size_t from = witness.count();
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, 7));
    // The sender takes the queue in order: the witness has it, so every client's turn is over.
    ASSERT_TRUE(witness.waitFor(isBroadcast, e2e::kWait, from));
    handshakes.open();
    EXPECT_TRUE(client.waitFor(isBroadcast));
}

// Sends each of the clients frames of the given size, far more than its socket buffers hold.
void flood(const std::vector<MessageTranceiver::Client>& clients, int frames, size_t size)
{
    const std::string filler(size, 'x');
    for (const MessageTranceiver::Client& client : clients) {
        for (int i = 0; i < frames; ++i) {
            Notify notify = Notify::build(Command::set, Component::house, i);
            notify.param() = filler;
            MessageTranceiver::sendToClient(client, notify);
        }
    }
}

// A client that stops reading is dropped once a write to it cannot complete; the others get
// every frame meanwhile, in order.
TEST_F(Tranceiver, ClientThatStopsReadingIsDroppedAndOthersAreServed)
{
    e2e::AppClient reader;
    StalledClient stalled[1];
    std::vector<MessageTranceiver::Client> stalledClients;
    ASSERT_NO_FATAL_FAILURE(connectAfterReader(reader, stalled, stalledClients));
    const e2e::OutputFile output(scratchRootPath() / "stdout");
    const size_t from = reader.count();
    constexpr int broadcasts = 48;
    for (int i = 0; i < broadcasts; ++i) {
        // Far more than the socket buffers of the stalled connection hold, in all.
        flood(stalledClients, 1, 256 * 1024);
        tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, i));
    }
    const auto last = [](const json& f) { return e2e::field(f, "/msg/data/id") == broadcasts - 1; };
    EXPECT_TRUE(reader.waitFor(last, e2e::kWait, from));
    EXPECT_TRUE(output.waitFor("Message: dropping websocket client 1: a write did not complete\n"));
    std::vector<int> order;
    const std::vector<std::string> frames = reader.frames();
    for (size_t i = from; i < frames.size(); ++i)
        order.push_back(e2e::field(json::parse(frames[i]), "/msg/data/id").get<int>());
    std::vector<int> expected(broadcasts);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

// Clients that never read hold up nobody: each has a writer of its own, so the others get their
// frames while the stalled writers wait on their sockets. A writer shared with a stalled client
// would reach the reader only once a write to that client had failed and dropped it.
TEST_F(Tranceiver, ClientsThatNeverReadDelayNoOtherClient)
{
    e2e::AppClient reader;
    StalledClient stalled[5];
    std::vector<MessageTranceiver::Client> stalledClients;
    ASSERT_NO_FATAL_FAILURE(connectAfterReader(reader, stalled, stalledClients));
    // The order of the reader's frame and the stalled clients' failed writes is left open: under
    // a sanitizer on a loaded machine a stalled write may time out while the flood is still
    // being queued. What holds whatever the timing: the reader is served, and the stalled
    // clients are dropped in the end, each by its own failed write.
    bool served = false;
    std::vector<int> kept;
    std::string log;
    {
        // Until its end, the test's own failures would go to the file too: they are told after.
        const e2e::OutputFile output(scratchRootPath() / "stdout");
        flood(stalledClients, 30, 400 * 1024);
        const size_t from = reader.count();
        tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "after"));
        served =
            reader.waitFor([](const json& f) { return e2e::field(f, "/msg/data/id") == "after"; }, e2e::kWait, from)
                .has_value();
        for (int client = 1; served && client <= 5; ++client) {
            if (!output.waitFor("Message: dropping websocket client " + std::to_string(client) +
                                ": a write did not complete\n"))
                kept.push_back(client);
        }
        log = output.text();
    }
    EXPECT_TRUE(served) << "closed by the server: " << reader.closedByServer() << "\n" << log.substr(0, 4000);
    EXPECT_TRUE(kept.empty()) << testing::PrintToString(kept) << " not dropped\n" << log.substr(0, 4000);
}

// A client that falls further behind than its queue holds is dropped at once, without waiting
// for a write to it to fail; the others are served on. The stalled client's writer waits at the
// handshake gate, so no write to it starts, none can time out, and only the queue limit can
// drop it.
TEST_F(Tranceiver, ClientWhoseQueuePassesItsLimitIsDropped)
{
    e2e::AppClient reader;
    StalledClient stalled[1];
    std::vector<MessageTranceiver::Client> stalledClients;
    ASSERT_NO_FATAL_FAILURE(connectAfterReader(reader, stalled, stalledClients, StalledWriters::wait));
    testing::internal::CaptureStdout();
    // Just past the limit: the reader waits idle meanwhile, and a flood that outlasts the
    // server's WebSocket time-out would see it pinged and perhaps closed, not the queue's doing.
    constexpr size_t frameBytes = 2 * 1024 * 1024;
    flood(stalledClients, static_cast<int>(ClientWriter::queueLimitBytes / frameBytes) + 1, frameBytes);
    const size_t from = reader.count();
    tranceiver->broadcastToClients(Notify::build(Command::set, Component::house, "after"));
    const bool served = reader.waitFor([](const json& f) { return e2e::field(f, "/msg/data/id") == "after"; }, e2e::kWait,
                                       from).has_value();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(served) << "closed by the server: " << reader.closedByServer() << "\n" << output.substr(0, 2000);
    EXPECT_NE(output.find("Message: dropping websocket client 1: more than 16777216 bytes wait for it\n"),
              std::string::npos)
        << output.substr(0, 2000);
    EXPECT_EQ(output.find("write did not complete"), std::string::npos) << output.substr(0, 2000);
}

// The log's lines but those of each request taken and answered, which carry the whole request.
std::string withoutRequestLines(const std::string& log)
{
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("Message: processing ") && !line.starts_with("Message: responding "))
            kept += line + "\n";
    return kept;
}

// While the main loop takes no request, a client's requests fill the queue up to its limit and
// then wait in the client's socket; none is lost once the loop takes them again.
TEST_F(Tranceiver, FullRequestQueueStopsReadingFromTheClient)
{
    // It reads its answers at the end, through a receive buffer that holds them all: one as
    // small as the system allows would make the server's writes to it wait on how soon the
    // reader's thread runs, and a write that waits past its time-out drops the client.
    constexpr int allAnswersBuffer = 256 * 1024;
    StalledClient client(allAnswersBuffer);
    ASSERT_TRUE(client.connect());
    client.shrinkSendBuffer();
    const std::string pad(60 * 1024, 'p');
    constexpr int requests = 540; // about 32 MB
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < requests; ++i) {
            const json data = {{"cmd", "get"}, {"component", "device"}, {"id", 1}, {"requestId", i}, {"pad", pad}};
            const json request = {{"ver", "amberQuay"},
                                  {"msg", {{"type", "request"}, {"dst", "tessarin"}, {"src", "app"}, {"data", data}}}};
            if (!client.sendFrame(request.dump()))
                return;
            ++sent;
        }
    });
    // Until the sender has stopped getting rid of frames.
    for (int seen = -1; seen != sent.load();) {
        seen = sent.load();
        std::this_thread::sleep_for(1s);
    }
    const size_t sentBytes = size_t(sent.load()) * pad.size();
    // The queue, one frame held back, and the socket buffers of both ends.
    EXPECT_LT(sentBytes, MessageTranceiver::requestQueueLimitBytes + 10 * 1024 * 1024);

    testing::internal::CaptureStdout();
    std::vector<int> answered;
    const auto allAnswered = [&](const std::vector<std::string>& frames) {
        answered.clear();
        for (const std::string& text : frames) {
            const json frame = json::parse(text, nullptr, false);
            if (e2e::AppClient::isFinalResponseTo(frame, e2e::field(frame, "/msg/data/requestId")))
                answered.push_back(e2e::field(frame, "/msg/data/requestId"));
        }
        return answered.size() >= size_t(requests);
    };
    std::atomic<bool> read{false};
    std::thread reader([&] {
        client.readFrames(allAnswered);
        read = true;
    });
    while (!read) {
        process();
        std::this_thread::sleep_for(1ms);
    }
    // A reader that gave up leaves the sender waiting on a socket that no one empties any more:
    // it is told the end, so that the test fails with what it saw rather than hangs.
    client.shutDown();
    sender.join();
    reader.join();
    const std::string output = testing::internal::GetCapturedStdout();
    std::vector<int> all(requests);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(answered, all) << "sent " << sent.load() << ", reading ended: " << client.readEnd()
                             << "; the log without its requests and answers:\n"
                             << withoutRequestLines(output);
}

} // namespace
