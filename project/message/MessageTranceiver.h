#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "callback/CallbackPromise.h"
#include "request/AnswerSink.h"
#include "util/Function.h"
#include "util/StringView.h"

class Message;
class Notify;
class Response;
class VeskHandler;
struct RequestMetadata;
struct mg_connection;

// The app's transport: the loopback WebSocket server and its client table, the queue of
// decoded requests that the main loop drains, and a writer thread for each client, so that a
// client that stops reading holds up nobody else. Requests that came over the bus are
// answered on the bus.
class MessageTranceiver final : public AnswerSink {
public:
    class Impl;

    // A newly connected client, as the client-connected handlers see it.
    struct Client {
        Impl* impl;
        int64_t id;
    };

    // Called on a server thread once a client's handshake has been answered, before the client
    // is marked ready. Tests hold that moment open to show that a client misses nothing queued
    // after it saw itself connected, whenever the server's thread gets to it.
    using HandshakeAnswered = std::function<void()>;

    explicit MessageTranceiver(VeskHandler& veskHandler, HandshakeAnswered handshakeAnswered = {});
    ~MessageTranceiver();
    MessageTranceiver(const MessageTranceiver&) = delete;
    MessageTranceiver& operator=(const MessageTranceiver&) = delete;

    // Sends the response to its WebSocket client, or publishes it on the request's reply topic.
    void respond(Response& response, const RequestMetadata& metadata) override;
    // Publishes the notification on the bus and queues it for every WebSocket client.
    void broadcast(Notify& notify);
    // Queues the notification for every WebSocket client only.
    void broadcastToClients(const Notify& notify);
    static void sendToClient(const Client& client, const Notify& notify);

    // Called on the main thread, once for every client that connected since the last request
    // step and is still connected.
    using ClientConnectedHandler = HL::Function<void(const Client&)>;
    [[nodiscard]] CallbackPromise onClientConnected(ClientConnectedHandler handler);

    // The frames that the calling thread queues from here on wait for releaseFrames(), which
    // hands them to the clients' writers together, waking each writer once: the main loop
    // holds a pass's frames. Frames that other threads queue meanwhile go out at once.
    void holdFrames();
    void releaseFrames();

    // Main thread: welcomes new clients, then hands out the oldest queued request, if any.
    std::unique_ptr<Message> receive();
    // Queues a valid request's canonical text for the other WebSocket clients.
    void echoRequest(const Message& message);

    // The bus request handler: decodes a "cmd.ls7.request" on the app request topic.
    void onVeskRequest(HL::StringView topic, HL::StringView payload);

    // Requests waiting for the main loop may hold this much of their texts; a client whose
    // request finds the queue full is not read from until there is room.
    static constexpr std::size_t requestQueueLimitBytes = 4 * 1024 * 1024;

private:
    // Null when the text is no request; it is logged then.
    static std::unique_ptr<Message> decodeRequest(MessageTranceiver& owner, int64_t clientId, HL::TemporaryStringView text);
    static int onConnect(const mg_connection* connection, void* impl);
    static void onReady(mg_connection* connection, void* impl);
    static int onData(mg_connection* connection, int flags, char* data, size_t length, void* impl);
    static void onClose(const mg_connection* connection, void* impl);

    std::unique_ptr<Impl> impl_;
};
