#pragma once

// Received messages waiting for the main loop. The library's thread copies each message's
// topic and payload into blocks of memory, one record after the other, and releases the
// library's copy at once; the main loop takes every waiting block in one go and reads the
// records out of them without the lock. Blocks are reused, so a message costs no allocation
// of its own, and the backlog of a burst holds little more than its bytes. A large message is
// not copied, which would hold its bytes twice for a while: the inbox keeps it where it is.

#include "util/Memory.h"
#include "util/StringView.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace mqtt {

// What received messages waiting for the main loop may hold, counted as their records. While
// the inbox is full the library's thread is held back, so nothing more is read from the
// broker; one message is always taken into an empty inbox, whatever its size.
constexpr std::size_t inboxLimitBytes = 16 * 1024 * 1024;

struct inbound_record_t {
    HL::StringView topic;
    HL::StringView payload;
};

// A block of records, written at its end and read from its start. A record is the topic's
// and the payload's lengths (32 bits each), then the topic's bytes and the payload's.
class inbox_block_t {
public:
    // As large as the heap's blocks with pages of their own: a block is never carved out of
    // the heap that the main thread allocates from, and its pages go back when it is freed.
    static constexpr std::size_t standardBytes = HL::ownPagesFromBytes;
    static constexpr std::size_t headerBytes = 2 * sizeof(std::uint32_t);

    explicit inbox_block_t(std::size_t capacity);
    // A block of one record whose bytes stay with their owner, the keeper, until the block goes.
    inbox_block_t(inbound_record_t kept, std::shared_ptr<const void> keeper);

    static std::size_t record_bytes(HL::TemporaryStringView topic, HL::TemporaryStringView payload)
    {
        return headerBytes + topic.size() + payload.size();
    }
    bool is_standard() const { return capacity_ == standardBytes; }
    bool fits(std::size_t recordBytes) const { return written_ + recordBytes <= capacity_; }
    void write(HL::TemporaryStringView topic, HL::TemporaryStringView payload);
    bool read_all() const { return read_ == written_; }
    // Whether a record is copied into a block, or kept where it is.
    static bool copies(std::size_t recordBytes);
    // The next record; valid while the block is neither cleared nor destroyed.
    inbound_record_t read();
    void clear() { read_ = written_ = 0; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    std::size_t read_ = 0;
    inbound_record_t kept_; // read once, when the block is a kept record's
    std::shared_ptr<const void> keeper_;
};

// The main thread's records, taken from the inbox in one go and handed out one at a time,
// oldest first. Only the main thread touches it.
class inbox_batch_t {
public:
    bool empty() const { return blocks_.empty() || blocks_.back().read_all(); }
    // The next record; the batch must not be empty. Valid until the next give_back().
    inbound_record_t next();

private:
    friend class inbox_t;

    std::deque<inbox_block_t> blocks_;
    std::size_t reading_ = 0;      // the block that next() reads from
    std::size_t handedBytes_ = 0;  // counted bytes of the records handed out since the last give_back()
    std::size_t handedRecords_ = 0;
};

// The blocks that the library's thread fills and the main thread takes, with their lock.
// Counts cover every record that was not handed out and given back yet, in the main
// thread's batch too.
class inbox_t {
public:
    // Library's thread: queues a copy of the message, waiting first while it does not fit,
    // until the main thread makes room or `stopping()` holds: a stopping client takes
    // whatever still comes, so that the library's thread can end.
    template <typename Stopping>
    void put(HL::TemporaryStringView topic, HL::TemporaryStringView payload, const Stopping& stopping);
    // The same for a record that inbox_block_t::copies() does not copy: its bytes stay with the
    // keeper until the main thread gives the record back.
    template <typename Stopping>
    void put_kept(inbound_record_t kept, std::shared_ptr<const void> keeper, const Stopping& stopping);
    // Wakes a put() that waits for room, so that it looks at `stopping()` again.
    void wake();

    // Main thread: moves every waiting block into the batch once it is read out; false
    // when none waits.
    bool take(inbox_batch_t& batch);
    // Main thread: frees what the batch has handed out since the last call, keeps a few
    // blocks for reuse and wakes a held-back put(). Returns the bytes still queued.
    std::size_t give_back(inbox_batch_t& batch);

    std::size_t queued_bytes();
    std::size_t queued_records();

private:
    bool has_room(std::size_t recordBytes) const { return bytes_ == 0 || bytes_ + recordBytes <= inboxLimitBytes; }
    void append(std::unique_lock<std::mutex>& lock, HL::TemporaryStringView topic, HL::TemporaryStringView payload);
    void append_kept(inbound_record_t kept, std::shared_ptr<const void> keeper);

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<inbox_block_t> filling_; // oldest first; records are written into the last
    std::deque<inbox_block_t> spare_;
    std::size_t bytes_ = 0;
    std::size_t records_ = 0;
};

template <typename Stopping>
void inbox_t::put(HL::TemporaryStringView topic, HL::TemporaryStringView payload, const Stopping& stopping)
{
    const std::size_t bytes = inbox_block_t::record_bytes(topic, payload);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return has_room(bytes) || stopping(); });
    append(lock, topic, payload);
}

template <typename Stopping>
void inbox_t::put_kept(inbound_record_t kept, std::shared_ptr<const void> keeper, const Stopping& stopping)
{
    const std::size_t bytes = inbox_block_t::record_bytes(kept.topic, kept.payload);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return has_room(bytes) || stopping(); });
    append_kept(kept, std::move(keeper));
}

} // namespace mqtt
