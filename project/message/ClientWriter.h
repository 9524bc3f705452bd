#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "util/Function.h"

struct mg_connection;

// One frame's text, shared by every client it goes to.
using SharedText = std::shared_ptr<const std::string>;

// The frames waiting for one WebSocket client, and the thread that writes them: a client that
// stops reading holds up its own writer and nobody else. The queue is guarded by the lock of
// the client table that owns the writers; every member but the destructor expects it held.
// Nothing is written before the client's handshake is complete.
class ClientWriter {
public:
    // The most that may wait for one client: a client that falls this far behind is dropped.
    // One frame is always taken into an empty queue, whatever its size.
    static constexpr std::size_t queueLimitBytes = 16 * 1024 * 1024;

    // Called on the writer's thread, with the lock held, after a write failed: nothing more is
    // written to the client.
    using WriteFailed = HL::Function<void(const ClientWriter&)>;

    ClientWriter(std::mutex& lock, int64_t clientId, mg_connection* connection, WriteFailed writeFailed);
    // Stops the writer and waits for its thread: a write in progress ends first, so the
    // connection is no longer used once this returns. Called without the lock.
    ~ClientWriter();
    ClientWriter(const ClientWriter&) = delete;
    ClientWriter& operator=(const ClientWriter&) = delete;

    int64_t clientId() const { return clientId_; }
    const mg_connection* connection() const { return connection_; }

    // False, and nothing is queued, when the frame would take the queue past its limit. A
    // stopped writer takes nothing.
    bool queue(SharedText text);
    // Starts writing: the handshake has been answered.
    void becomeReady();
    // Writes nothing more and lets go of what waits.
    void stop();

private:
    void run();
    // Writes the oldest frames without the lock, as few writes as they take; false when a
    // write failed.
    bool writeWaiting(std::unique_lock<std::mutex>& lock);
    bool writeOne(const std::string& text);
    bool writeTogether(const std::vector<SharedText>& texts);
    static void appendFrame(std::string& out, const std::string& text);

    std::mutex& lock_;
    const int64_t clientId_;
    mg_connection* const connection_;
    const WriteFailed writeFailed_;
    std::condition_variable wake_;
    std::deque<SharedText> frames_; // the oldest first, until written in full
    std::size_t queuedBytes_ = 0;
    bool ready_ = false;
    bool stopped_ = false;
    std::string buffer_; // the writer's thread only
    std::thread thread_;
};
