#include "message/MessageTranceiver.h"

#include <civetweb.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "callback/CallbackHandler.h"
#include "message/BlockingQueue.h"
#include "message/ClientVector.h"
#include "util/Json.h"
#include "message/LodestarParser.h"
#include "message/LodestarVeskParser.h"
#include "message/Message.h"
#include "message/Notify.h"
#include "message/OutboundMessage.h"
#include "message/Response.h"
#include "util/Memory.h"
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
// The request time-out also bounds every write: a client that stops reading holds the one
// sender thread that long before it is dropped, so it is short. An idle client is pinged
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

std::string debugText(const Json::Value& value)
{
    return HL::isLogLevelEnabled(HL::LogLevel::debug) ? HL::toJsonText(value) : std::string();
}

} // namespace

class MessageTranceiver::Impl {
public:
    Impl(MessageTranceiver& owner, VeskHandler& bus, HandshakeAnswered handshakeAnswered)
        : owner(owner), bus(bus), handshakeAnswered(std::move(handshakeAnswered))
    {
    }

    void addConnection(const mg_connection* connection);
    void forgetConnection(const mg_connection* connection);
    // True when the connection was a registered client.
    bool removeLocked(const mg_connection* connection);
    int64_t clientIdOf(const mg_connection* connection);
    ClientVector snapshotClients();
    std::unique_ptr<Message> popRequest();
    void welcomeNewClients();
    void run();
    void deliver(const OutboundMessage& message);
    void holdForUnready(const ClientVector& clients, int64_t id, const std::string& text);
    void becomeReady(int64_t id);
    void sendText(const ConnectedClient& client, const std::string& text);
    bool beginWrite(const ConnectedClient& client);
    void endWrite(const ConnectedClient& client, bool closed);
    void publish(HL::TemporaryStringView topic, std::string text);

    std::mutex incomingLock;
    std::mutex clientsLock;
    MessageTranceiver& owner;
    VeskHandler& bus;
    const HandshakeAnswered handshakeAnswered;
    mg_context* server = nullptr;
    std::deque<std::unique_ptr<Message>> incoming;
    BlockingQueue<OutboundMessage> outbound;
    // Sender thread only: the frames for each client whose handshake is not yet complete,
    // in queue order. A client is registered before its handshake, so it misses nothing
    // queued after its connection was accepted.
    std::map<int64_t, std::vector<std::string>> heldFrames;
    int64_t nextClientId = 0;
    ClientVector allClients;
    ClientVector newClients;
    CallbackHandler<void(const Client&)> clientConnectedHandlers;
    CallbackPromise busRegistration;
    // The connection the sender is writing to, if any: closing it waits until the write ends,
    // so no write reaches a connection object that CivetWeb has freed or handed to another client.
    const mg_connection* writing = nullptr;
    std::condition_variable writeDone;
    std::thread sender;
    bool welcomeRunning = false; // main thread only
};

void MessageTranceiver::Impl::addConnection(const mg_connection* connection)
{
    std::lock_guard lock(clientsLock);
    if (!allClients.add(nextClientId, connection))
        return;
    newClients.add(nextClientId, connection);
    ++nextClientId;
}

bool MessageTranceiver::Impl::removeLocked(const mg_connection* connection)
{
    newClients.remove(connection);
    return allClients.remove(connection);
}

void MessageTranceiver::Impl::forgetConnection(const mg_connection* connection)
{
    std::unique_lock lock(clientsLock);
    removeLocked(connection);
    writeDone.wait(lock, [&] { return writing != connection; });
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

ClientVector MessageTranceiver::Impl::snapshotClients()
{
    std::lock_guard lock(clientsLock);
    return allClients;
}

std::unique_ptr<Message> MessageTranceiver::Impl::popRequest()
{
    std::lock_guard lock(incomingLock);
    if (incoming.empty())
        return nullptr;
    std::unique_ptr<Message> message = std::move(incoming.front());
    incoming.pop_front();
    return message;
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

void MessageTranceiver::Impl::run()
{
    while (std::optional<OutboundMessage> message = outbound.pop())
        deliver(*message);
}

void MessageTranceiver::Impl::deliver(const OutboundMessage& message)
{
    if (message.kind == OutboundMessage::Ready)
        return becomeReady(message.clientId);
    const ClientVector clients = snapshotClients();
    for (const ConnectedClient& client : clients) {
        const bool addressed = message.kind == OutboundMessage::ToOne ? client.id == message.clientId
                             : message.kind == OutboundMessage::ToAllExcept ? client.id != message.clientId
                                                                             : true;
        if (!addressed)
            continue;
        if (client.ready)
            sendText(client, message.payload);
        else
            holdForUnready(clients, client.id, message.payload);
    }
}

void MessageTranceiver::Impl::holdForUnready(const ClientVector& clients, int64_t id, const std::string& text)
{
    // A client that closed before its handshake completed never becomes ready.
    std::erase_if(heldFrames, [&](const auto& held) {
        return std::none_of(clients.begin(), clients.end(), [&](const ConnectedClient& c) { return c.id == held.first; });
    });
    heldFrames[id].push_back(text);
}

void MessageTranceiver::Impl::becomeReady(int64_t id)
{
    std::vector<std::string> held;
    if (const auto found = heldFrames.find(id); found != heldFrames.end()) {
        held = std::move(found->second);
        heldFrames.erase(found);
    }
    ConnectedClient client{};
    {
        std::lock_guard lock(clientsLock);
        ConnectedClient* registered =
            std::find_if(allClients.begin(), allClients.end(), [&](const ConnectedClient& c) { return c.id == id; });
        if (registered == allClients.end())
            return;
        registered->ready = true;
        client = *registered;
    }
    for (const std::string& text : held)
        sendText(client, text);
}

void MessageTranceiver::Impl::sendText(const ConnectedClient& client, const std::string& text)
{
    if (!beginWrite(client))
        return;
    const int written = mg_websocket_write(const_cast<mg_connection*>(client.connection), MG_WEBSOCKET_OPCODE_TEXT,
                                           text.data(), text.size());
    // Closed, failed, or timed out part way: the frame on the wire is broken either way.
    endWrite(client, written < 0 || static_cast<size_t>(written) != text.size());
}

bool MessageTranceiver::Impl::beginWrite(const ConnectedClient& client)
{
    std::lock_guard lock(clientsLock);
    for (const ConnectedClient& registered : allClients) {
        if (registered.id == client.id && registered.connection == client.connection) {
            writing = client.connection;
            return true;
        }
    }
    return false;
}

void MessageTranceiver::Impl::endWrite(const ConnectedClient& client, bool failed)
{
    bool dropped = false;
    {
        std::lock_guard lock(clientsLock);
        writing = nullptr;
        // Still under the write's protection: CivetWeb cannot have handed the connection on yet.
        // Nothing more is written to a dropped client; the server closes its connection when
        // it next sends a frame, or when a ping to it fails.
        if (failed)
            dropped = removeLocked(client.connection);
    }
    writeDone.notify_all();
    if (dropped)
        HL::log(HL::LogLevel::warn, logTag, "dropping websocket client ", client.id, ": a write did not complete");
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
    impl_->sender = std::thread([impl = impl_.get()] { impl->run(); });
}

MessageTranceiver::~MessageTranceiver()
{
    impl_->busRegistration.cancel();
    impl_->outbound.stop();
    impl_->sender.join();
    if (impl_->server)
        mg_stop(impl_->server);
}

void MessageTranceiver::respond(Response& response, const RequestMetadata& metadata)
{
    HL::log(HL::LogLevel::debug, logTag, "responding ", debugText(response.data()));
    if (const RequestMetadata::Websocket* websocket = metadata.websocket()) {
        impl_->outbound.push({HL::toJsonText(response.envelope()), websocket->clientId, OutboundMessage::ToOne});
    } else if (const RequestMetadata::Vesk* vesk = metadata.vesk(); vesk && !vesk->respTo.empty()) {
        impl_->publish(vesk->respTo, response.toVeskText());
    }
}

void MessageTranceiver::broadcast(Notify& notify)
{
    HL::log(HL::LogLevel::debug, logTag, "broadcasting ", debugText(notify.data()));
    const std::string data = HL::toJsonText(notify.data());
    impl_->publish(eventTopic, notify.toVeskText(data));
    impl_->outbound.push({notify.envelopeText(data), 0, OutboundMessage::ToAll});
}

void MessageTranceiver::broadcastToClients(const Notify& notify)
{
    HL::log(HL::LogLevel::debug, logTag, "broadcasting ", debugText(notify.data()));
    impl_->outbound.push({HL::toJsonText(notify.envelope()), 0, OutboundMessage::ToAll});
}

void MessageTranceiver::sendToClient(const Client& client, const Notify& notify)
{
    client.impl->outbound.push({HL::toJsonText(notify.envelope()), client.id, OutboundMessage::ToOne});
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
        impl_->outbound.push({message.text(), websocket->clientId, OutboundMessage::ToAllExcept});
    else
        impl_->outbound.push({message.text(), 0, OutboundMessage::ToAll});
}

void MessageTranceiver::queueRequest(std::unique_ptr<Message> message)
{
    std::lock_guard lock(impl_->incomingLock);
    impl_->incoming.push_back(std::move(message));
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
        HL::log(HL::LogLevel::error, parser.logTag, "dropping ", payload, " - ", parser.reason);
        return;
    case LodestarVeskParser::Outcome::decoded:
        break;
    }
    RequestMetadata metadata{std::move(parser.src), RequestMetadata::Vesk{std::move(parser.uid), std::move(parser.respTo)}};
    queueRequest(Message::build(std::move(metadata), std::move(parser.val), Json::Value(), this));
}

int MessageTranceiver::onConnect(const mg_connection* connection, void* implData)
{
    // Registered before the handshake's answer goes out, so that everything queued after the
    // client sees itself connected reaches it; the sender holds it until the client is ready.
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
        if (const int64_t id = impl->clientIdOf(connection); id >= 0) {
            impl->outbound.push({std::string(), id, OutboundMessage::Ready});
            return;
        }
        // A connection that no slot holds would get no answer, no echo and no notification: close it.
        HL::log(HL::LogLevel::warn, logTag, "refusing websocket client: all client slots are taken");
        mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, closeTryAgainLater,
                           sizeof closeTryAgainLater);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "internal error on onReady(): ", error.what());
    }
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
        LodestarParser parser;
        if (const char* reason = parser.parse(text)) {
            HL::log(HL::LogLevel::error, logTag, "dropping ", text, " - ", reason);
            return 1;
        }
        RequestMetadata metadata{std::move(parser.src), RequestMetadata::Websocket{clientId}};
        impl->owner.queueRequest(Message::build(std::move(metadata), std::move(parser.data), parser.user, &impl->owner));
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "internal error on onData(): ", error.what());
    }
    return 1;
}

void MessageTranceiver::onClose(const mg_connection* connection, void* implData)
{
    static_cast<Impl*>(implData)->forgetConnection(connection);
}
