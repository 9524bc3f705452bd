#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"
#include "util/StringView.h"

#include <cstdint>

class CallbackService;

namespace VeskUpgrade {

// The connection to the adapter-upgrade daemon's sequenced-packet socket, which this side
// only reads. It never blocks: a deferred call polls the socket every second while
// connected and tries to connect every 15 seconds while not, and hands each packet and each
// change of the connection to one callback, synchronously inside the poll.
class Client {
public:
    enum class Event : std::uint8_t { data = 0, connected = 1, closed = 2 };
    using Callback = HL::Function<void(Event, HL::TemporaryStringView)>;

    // Packets are read into a buffer of this size; the socket drops the rest of a longer one.
    static constexpr int packetCapacity = 1024;
    // A flooding daemon cannot hold the main loop longer than this many reads per poll.
    static constexpr int readsPerPoll = 100;
    static constexpr std::uint32_t connectedPollMs = 1000;
    static constexpr std::uint32_t disconnectedPollMs = 15000;

    // Tries to connect once and schedules the first poll; no event tells of this first
    // connection (isConnected does).
    Client(Callback callback, CallbackService& callbacks);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool isConnected() const { return fd_ >= 0; }

    // A non-blocking socket connected to the daemon, or -1.
    static int connect();

private:
    void poll();
    // True when another read should follow.
    bool read();
    bool peerClosed() const;
    void deliver(Event event, HL::TemporaryStringView text);
    void closeSocket();
    [[nodiscard]] CallbackPromise schedulePoll(bool connected);

    int fd_;
    Callback callback_;
    CallbackService& callbacks_;
    CallbackPromise pending_;
};

} // namespace VeskUpgrade
