#include "message/MessageTranceiver.h"

#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "callback/CallbackHandler.h"
#include "message/ClientVector.h"
#include "message/ClientWriter.h"
#include "util/Json.h"
#include "message/LodestarParser.h"
#include "message/LodestarVeskParser.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/Response.h"
#include "util/Memory.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

namespace {

constexpr HL::CStringLiteralView logTag = "Message";
constexpr HL::CStringLiteralView requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";
constexpr HL::CStringLiteralView eventTopic = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";

// Each WebSocket client holds one of the server's threads for as long as it stays connected:
// one thread for each of the client slots, and one more to refuse a connection beyond them.
// A frame goes out as a header and a payload write; without TCP_NODELAY the payload would
// wait for the client's delayed acknowledgement of the header, tens of milliseconds.
// The request time-out also bounds every write: a client that stops reading holds its own
// writer thread that long before it is dropped, so it is short. An idle client is pinged
// after the WebSocket time-out.
constexpr const char* appEndpoint = "127.0.0.1:1989";
const char* serverOptions[] = {
    "num_threads", "16",
    "enable_directory_listing", "no",
    "enable_websocket_ping_pong", "yes",
    "index_files", "",
    "cgi_pattern", "",
    "cgi_interpreter", "/bin/false",
    "listening_ports", appEndpoint,
    "request_timeout_ms", "3000",
    "websocket_timeout_ms", "15000",
    "tcp_nodelay", "1",
    nullptr,
};

// Sent to a connection that finds every client slot taken: "try again later".
constexpr char closeTryAgainLater[] = {'\x03', '\xf5'};

mg_context* startServer(void* userData)
{
    static std::once_flag libraryInitialised;
    std::call_once(libraryInitialised, [] { mg_init_library(0); });
    mg_callbacks callbacks{};
    return mg_start(&callbacks, userData, serverOptions);
}

// The server's listening thread looks at its stop flag only between its waits for a connection,
// of up to 2 s each, so a stop would wait out the rest of one. Shut down, its listening socket
// ends that wait at once (an accept on it fails, which the server takes for no connection). The
// library does not hand the socket out: it is the one that listens on the server's port.
void endListening(const mg_context* server)
{
    mg_server_port port{};
    if (mg_get_server_ports(server, 1, &port) != 1) return;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t addressSize = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port.port)
            ::shutdown(fd, SHUT_RD);
    }
}

// A handshake key is 16 bytes in base64. The server gives up on the handshake of a key too long
// for it without ever reporting the connection closed: a client registered for it would keep
// its slot for good, and its writer would serve the next connection on the same server thread.
bool offersHandshakeKey(const mg_connection* connection)
{
    constexpr std::size_t keyLength = 24;
    const char* key = mg_get_header(connection, "Sec-WebSocket-Key");
    return key && std::strlen(key) == keyLength;
}

SharedText shareText(std::string text)
{
    return std::make_shared<const std::string>(std::move(text));
}

} // namespace

class MessageTranceiver::Impl {
public:
    // Who of the registered clients a frame goes to.
    enum class Addressed { one, all, allExcept };

    Impl(MessageTranceiver& owner, VeskHandler& bus, HandshakeAnswered handshakeAnswered)
        : owner(owner), bus(bus), handshakeAnswered(std::move(handshakeAnswered))
    {
    }

    void addConnection(const mg_connection* connection);
    void forgetConnection(const mg_connection* connection);
    // True when the connection was a registered client.
    bool removeLocked(const mg_connection* connection);
    int64_t clientIdOf(const mg_connection* connection);
    // False when the connection holds no client slot.
    bool markReady(const mg_connection* connection);
    void writeFailed(const ClientWriter& writer);
    void send(SharedText text, int64_t clientId, Addressed addressed);
    void hold();
    void release();
    struct HeldFrame;
    void deliver(std::span<const HeldFrame> frames);
    void welcomeNewClients();

    // Server thread: waits until the request queue has room for a frame of that size and
    // holds the room for it; false once the server stops.
    bool reserveRoom(std::size_t bytes);
    void releaseRoom(std::size_t bytes);
    // The room of a reserved request is already counted.
    void pushRequest(std::unique_ptr<Message> message, std::size_t bytes, bool reserved);
    std::unique_ptr<Message> popRequest();
    void stopTakingRequests();

    void publish(HL::TemporaryStringView topic, std::string text);

    struct QueuedRequest {
        std::unique_ptr<Message> message;
        std::size_t bytes = 0; // of the text it came as
    };

    MessageTranceiver& owner;
    VeskHandler& bus;
    const HandshakeAnswered handshakeAnswered;
    mg_context* server = nullptr;
    CallbackHandler<void(const Client&)> clientConnectedHandlers;
    CallbackPromise busRegistration;
    bool welcomeRunning = false; // main thread only

    std::mutex incomingLock;
    std::condition_variable incomingRoom;
    std::deque<QueuedRequest> incoming;
    std::size_t incomingBytes = 0; // queued and reserved
    bool stopping = false;
    HL::BacklogTrim incomingTrim; // main thread only

    // A frame queued while the main loop holds its pass's frames back.
    struct HeldFrame {
        SharedText text;
        int64_t clientId;
        Addressed addressed;
        int64_t registeredBefore; // clients that connect after it was queued do not get it
    };
    // The thread that holds frames back, if any; only its own frames are held.
    std::atomic<std::thread::id> holder{};
    std::vector<HeldFrame> held; // the holder's only

    // Guards the client table and every writer's queue.
    std::mutex clientsLock;
    std::atomic<int64_t> nextClientId = 0; // written under the lock
    ClientVector allClients;
    // allClients' size, written under the lock and read without it: a broadcast while it is
    // zero, the hub's usual state, writes no frame.
    std::atomic<std::size_t> listedClients = 0;
    ClientVector newClients;
    // One for each open connection that was given a client slot, from its connection to its
    // close: a client dropped from the table keeps its writer until its connection closes.
    // The last member, so that its writers end first.
    std::vector<std::unique_ptr<ClientWriter>> writers;
};

namespace {

bool isAddressed(const MessageTranceiver::Impl::HeldFrame& frame, const ConnectedClient& client)
{
    if (client.id >= frame.registeredBefore)
        return false;
    const bool isClient = client.id == frame.clientId;
    using Addressed = MessageTranceiver::Impl::Addressed;
    return frame.addressed == Addressed::one ? isClient : !(frame.addressed == Addressed::allExcept && isClient);
}

} // namespace

void MessageTranceiver::Impl::addConnection(const mg_connection* connection)
{
    std::lock_guard lock(clientsLock);
    if (allClients.full())
        return;
    const int64_t id = nextClientId++;
    auto writer = std::make_unique<ClientWriter>(clientsLock, id, const_cast<mg_connection*>(connection),
                                                 ClientWriter::WriteFailed{this, &Impl::writeFailed});
    allClients.add(id, connection, writer.get());
    listedClients = allClients.size();
    newClients.add(id, connection, writer.get());
    writers.push_back(std::move(writer));
}

bool MessageTranceiver::Impl::removeLocked(const mg_connection* connection)
{
    newClients.remove(connection);
    const bool removed = allClients.remove(connection);
    listedClients = allClients.size();
    return removed;
}

void MessageTranceiver::Impl::forgetConnection(const mg_connection* connection)
{
    std::unique_ptr<ClientWriter> writer;
    {
        std::lock_guard lock(clientsLock);
        removeLocked(connection);
        const auto found = std::find_if(writers.begin(), writers.end(),
                                        [&](const auto& w) { return w->connection() == connection; });
        if (found == writers.end())
            return;
        writer = std::move(*found);
        writers.erase(found);
    }
    // Waits for a write in progress: no write may reach a connection object that CivetWeb has
    // freed or handed to another client.
    writer.reset();
}

int64_t MessageTranceiver::Impl::clientIdOf(const mg_connection* connection)
{
    std::lock_guard lock(clientsLock);
    for (const ConnectedClient& client : allClients) {
        if (client.connection == connection)
            return client.id;
    }
    return -1;
}

bool MessageTranceiver::Impl::markReady(const mg_connection* connection)
{
    std::lock_guard lock(clientsLock);
    for (const ConnectedClient& client : allClients) {
        if (client.connection == connection) {
            client.writer->becomeReady();
            return true;
        }
    }
    return false;
}

void MessageTranceiver::Impl::writeFailed(const ClientWriter& writer)
{
    removeLocked(writer.connection());
}

void MessageTranceiver::Impl::send(SharedText text, int64_t clientId, Addressed addressed)
{
    if (holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        held.push_back({std::move(text), clientId, addressed, nextClientId.load()});
        return;
    }
    const HeldFrame frame{std::move(text), clientId, addressed, std::numeric_limits<int64_t>::max()};
    deliver(std::span(&frame, 1));
}

void MessageTranceiver::Impl::hold()
{
    holder = std::this_thread::get_id();
}

void MessageTranceiver::Impl::release()
{
    holder = std::thread::id();
    if (held.empty())
        return;
    deliver(held);
    held.clear();
}

// Each writer is woken once, by the first frame that finds it idle: it cannot take one before
// the lock is given back.
void MessageTranceiver::Impl::deliver(std::span<const HeldFrame> frames)
{
    ClientVector dropped;
    {
        std::lock_guard lock(clientsLock);
        for (const HeldFrame& frame : frames) {
            for (const ConnectedClient& client : allClients) {
                if (isAddressed(frame, client) && !client.writer->queue(frame.text)) {
                    client.writer->stop();
                    dropped.append(client);
                }
            }
        }
        for (const ConnectedClient& client : dropped)
            removeLocked(client.connection);
    }
    // Nothing more is written to a dropped client; the server closes its connection when a
    // ping to it fails.
    for (const ConnectedClient& client : dropped)
        HL::log(HL::LogLevel::warn, logTag, "dropping websocket client ", client.id, ": more than ",
                ClientWriter::queueLimitBytes, " bytes wait for it");
}

void MessageTranceiver::Impl::welcomeNewClients()
{
    // A handler that runs a request step itself finds the pass running and skips it.
    if (welcomeRunning)
        return;
    welcomeRunning = true;
    struct ClearWhenDone {
        bool& flag;
        ~ClearWhenDone() { flag = false; }
    } clearWhenDone{welcomeRunning};

    ClientVector arrived;
    {
        std::lock_guard lock(clientsLock);
        arrived = newClients;
        newClients.clear();
    }
    for (const ConnectedClient& client : arrived) {
        // It may have closed since, and its connection object may serve another client by now.
        if (clientIdOf(client.connection) == client.id)
            clientConnectedHandlers(Client{this, client.id});
    }
}

bool MessageTranceiver::Impl::reserveRoom(std::size_t bytes)
{
    std::unique_lock lock(incomingLock);
    // One request is always taken into an empty queue, whatever its size.
    incomingRoom.wait(lock, [&] { return stopping || incomingBytes == 0 || incomingBytes + bytes <= requestQueueLimitBytes; });
    if (stopping)
        return false;
    incomingBytes += bytes;
    return true;
}

void MessageTranceiver::Impl::releaseRoom(std::size_t bytes)
{
    {
        std::lock_guard lock(incomingLock);
        incomingBytes -= bytes;
    }
    incomingRoom.notify_all();
}

void MessageTranceiver::Impl::pushRequest(std::unique_ptr<Message> message, std::size_t bytes, bool reserved)
{
    std::lock_guard lock(incomingLock);
    if (!reserved)
        incomingBytes += bytes;
    incoming.push_back({std::move(message), bytes});
}

std::unique_ptr<Message> MessageTranceiver::Impl::popRequest()
{
    QueuedRequest request;
    std::size_t queuedBytes;
    {
        std::lock_guard lock(incomingLock);
        queuedBytes = incomingBytes;
        if (!incoming.empty()) {
            request = std::move(incoming.front());
            incoming.pop_front();
            incomingBytes -= request.bytes;
        }
    }
    incomingTrim.observe(queuedBytes);
    if (request.message)
        incomingRoom.notify_all();
    return std::move(request.message);
}

void MessageTranceiver::Impl::stopTakingRequests()
{
    {
        std::lock_guard lock(incomingLock);
        stopping = true;
    }
    incomingRoom.notify_all();
}

void MessageTranceiver::Impl::publish(HL::TemporaryStringView topic, std::string text)
{
    bus.publishText(topic, std::move(text));
}

MessageTranceiver::MessageTranceiver(VeskHandler& veskHandler, HandshakeAnswered handshakeAnswered)
    : impl_(std::make_unique<Impl>(*this, veskHandler, std::move(handshakeAnswered)))
{
    impl_->server = startServer(impl_.get());
    if (!impl_->server)
        HL::log(HL::LogLevel::error, logTag, "cannot serve the app on ", appEndpoint);
    if (impl_->server)
        mg_set_websocket_handler(impl_->server, "/", &MessageTranceiver::onConnect, &MessageTranceiver::onReady,
                                 &MessageTranceiver::onData, &MessageTranceiver::onClose, impl_.get());
    impl_->busRegistration = veskHandler.addMqttHandler({this, &MessageTranceiver::onVeskRequest});
}

MessageTranceiver::~MessageTranceiver()
{
    impl_->busRegistration.cancel();
    impl_->stopTakingRequests();
    if (impl_->server) {
        endListening(impl_->server);
        mg_stop(impl_->server);
    }
}

void MessageTranceiver::respond(Response& response, const RequestMetadata& metadata)
{
    HL::log(HL::LogLevel::debug, logTag, "responding ",
            HL::isLogLevelEnabled(HL::LogLevel::debug) ? response.dataText() : std::string_view());
    if (const RequestMetadata::Websocket* websocket = metadata.websocket()) {
        impl_->send(shareText(response.takeEnvelopeText()), websocket->clientId, Impl::Addressed::one);
    } else if (const RequestMetadata::Vesk* vesk = metadata.vesk(); vesk && !vesk->respTo.empty()) {
        impl_->publish(vesk->respTo, response.toVeskText());
    }
}

void MessageTranceiver::broadcast(Notify& notify)
{
    // The data is written once, for the bus text and the one frame every client shares.
    impl_->publish(eventTopic, Notify::toVeskText(notify.dataText()));
    broadcastToClients(notify);
}

void MessageTranceiver::broadcastToClients(const Notify& notify)
{
    const std::string& data = notify.dataText();
    HL::log(HL::LogLevel::debug, logTag, "broadcasting ", data);
    if (impl_->listedClients != 0) impl_->send(shareText(Notify::envelopeText(data)), 0, Impl::Addressed::all);
}

void MessageTranceiver::sendToClient(const Client& client, const Notify& notify)
{
    client.impl->send(shareText(Notify::envelopeText(notify.dataText())), client.id, Impl::Addressed::one);
}

void MessageTranceiver::holdFrames()
{
    impl_->hold();
}

void MessageTranceiver::releaseFrames()
{
    impl_->release();
}

CallbackPromise MessageTranceiver::onClientConnected(ClientConnectedHandler handler)
{
    return impl_->clientConnectedHandlers.add(std::move(handler));
}

std::unique_ptr<Message> MessageTranceiver::receive()
{
    impl_->welcomeNewClients();
    return impl_->popRequest();
}

void MessageTranceiver::echoRequest(const Message& message)
{
    if (const RequestMetadata::Websocket* websocket = message.metadata().websocket())
        impl_->send(shareText(message.text()), websocket->clientId, Impl::Addressed::allExcept);
    else
        impl_->send(shareText(message.text()), 0, Impl::Addressed::all);
}

void MessageTranceiver::onVeskRequest(HL::StringView topic, HL::StringView payload)
{
    if (topic != requestTopic)
        return;
    LodestarVeskParser parser;
    switch (parser.parse(payload)) {
    case LodestarVeskParser::Outcome::ignored:
        return;
    case LodestarVeskParser::Outcome::dropped:
        HL::dropMessage(parser.logTag, payload, parser.reason);
        return;
    case LodestarVeskParser::Outcome::decoded:
        break;
    }
    RequestMetadata metadata{std::move(parser.src), RequestMetadata::Vesk{std::move(parser.uid), std::move(parser.respTo)}};
    // Queued on the main thread, which must not wait: the bus's own intake is bounded instead.
    impl_->pushRequest(Message::build(std::move(metadata), std::move(parser.val), Json::Value(), this), payload.size(),
                       false);
}

int MessageTranceiver::onConnect(const mg_connection* connection, void* implData)
{
    if (!offersHandshakeKey(connection)) {
        HL::log(HL::LogLevel::warn, logTag, "refusing websocket client: its handshake key is not 16 bytes in base64");
        return 1;
    }
    // Registered before the handshake's answer goes out, so that everything queued after the
    // client sees itself connected reaches it; its writer holds that until the client is ready.
    try {
        static_cast<Impl*>(implData)->addConnection(connection);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "internal error on onConnect(): ", error.what());
    }
    return 0;
}

void MessageTranceiver::onReady(mg_connection* connection, void* implData)
{
    auto* impl = static_cast<Impl*>(implData);
    try {
        if (impl->handshakeAnswered)
            impl->handshakeAnswered();
        if (impl->markReady(connection))
            return;
        // A connection that no slot holds would get no answer, no echo and no notification: close it.
        HL::log(HL::LogLevel::warn, logTag, "refusing websocket client: all client slots are taken");
        mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, closeTryAgainLater,
                           sizeof closeTryAgainLater);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "internal error on onReady(): ", error.what());
    }
}

std::unique_ptr<Message> MessageTranceiver::decodeRequest(MessageTranceiver& owner, int64_t clientId,
                                                         HL::TemporaryStringView text)
{
    LodestarParser parser;
    if (const char* reason = parser.parse(text)) {
        HL::dropMessage(logTag, text, reason);
        return nullptr;
    }
    RequestMetadata metadata{std::move(parser.src), RequestMetadata::Websocket{clientId}};
    return Message::build(std::move(metadata), std::move(parser.data), parser.user, &owner);
}

int MessageTranceiver::onData(mg_connection* connection, int flags, char* data, size_t length, void* implData)
{
    auto* impl = static_cast<Impl*>(implData);
    if (!data || length == 0 || !impl || (flags & 0xf) != MG_WEBSOCKET_OPCODE_TEXT)
        return 1;
    try {
        const int64_t clientId = impl->clientIdOf(connection);
        if (clientId < 0)
            return 0; // refused when it connected: close it
        const HL::TemporaryStringView text(data, length);
        if (length > HL::maxPayloadBytes) {
            HL::log(HL::LogLevel::warn, logTag, "dropping a frame of ", length, " bytes: more than ", HL::maxPayloadBytes,
                    " bytes");
            return 1;
        }
        // While the queue is full nothing more is read from this client: its frames wait in
        // its socket, and then in the client.
        if (!impl->reserveRoom(length))
            return 1;
        std::unique_ptr<Message> request;
        try {
            request = decodeRequest(impl->owner, clientId, text);
        } catch (...) {
            impl->releaseRoom(length);
            throw;
        }
        if (request)
            impl->pushRequest(std::move(request), length, true);
        else
            impl->releaseRoom(length);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "internal error on onData(): ", error.what());
    }
    return 1;
}

void MessageTranceiver::onClose(const mg_connection* connection, void* implData)
{
    static_cast<Impl*>(implData)->forgetConnection(connection);
}
