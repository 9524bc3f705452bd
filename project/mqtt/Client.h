#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"
#include "util/StringView.h"

#include <cstddef>
#include <memory>
#include <string>

// The connection to the MQTT broker. A worker thread connects, subscribes the topic filters
// (QoS 0, in table order), reconnects after a loss and publishes the outbox; the library's
// thread only queues received messages, which process_messages hands to the handlers on the
// main thread. The main thread never waits for the broker.
class Client {
public:
    using MessageHandler = HL::Function<void(HL::StringView topic, HL::StringView payload)>;

    // The filters are not copied: the table must outlive the client.
    Client(HL::StringView brokerUrl, HL::StringView clientId, HL::View<HL::CStringView> topicFilters);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Stops the worker, unless stop() did; may block for up to 5 s plus 3 s.
    ~Client();

    // Messages on topics that begin with the prefix are taken off the connection and dropped
    // at once, before they queue: a filter's echo of the client's own publications, which no
    // handler takes, would otherwise fill the inbox and the loop's passes. Called before
    // connect(); the text must outlive the client.
    void ignore_topics_starting_with(HL::CStringView prefix);
    void connect();
    // Queues the message for the worker (QoS 0, not retained); the payload is moved from.
    // False, with an error line, for a topic holding a wildcard ('+', '#') or a NUL.
    bool publish_later(HL::TemporaryStringView topic, std::string&& payload);
    // The publications that the calling thread queues from here on wait for
    // release_publications(), which hands them to the worker with one wake: the main loop
    // holds a pass's publications. Held ones are also handed over, in order, each time
    // heldPublicationsPerHandOver have gathered. Other threads' publications go out at once.
    void hold_publications();
    void release_publications();
    [[nodiscard]] CallbackPromise add_message_handler(MessageHandler handler);
    // Hands at most 32 received messages, each to every handler.
    void process_messages();
    // Leaves the broker and stops the worker for good, so that the process can say it is done
    // after the client's last line; may block for up to 5 s plus 3 s. A second call does nothing.
    void stop();

    static constexpr int messagesPerPass = 32;
    static constexpr std::size_t heldPublicationsPerHandOver = 32;

private:
    friend struct ClientTestAccess;

    void disconnect_join();
    void hand_over_held();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
