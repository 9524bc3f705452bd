#pragma once

#include <cstddef>

namespace HL {

// The largest text taken from the bus or the app; a larger one is dropped with one line, so
// that a burst of such texts cannot hold the heap of a small board. The largest real message
// is a restore, which carries the whole database as base64: a home of 1,000 devices with their
// things and inclusion reports, 300 rooms, device states, timers and macros exports about
// 6 MB, and a file that has not been compacted carries free pages on top.
inline constexpr std::size_t maxPayloadBytes = 12 * 1024 * 1024;

// The size from which a heap block gets pages of its own (configureHeap fixes it): left to the
// library, the threshold rises to the largest block freed so far, and every later block up
// to that size stays in the heap after it is freed.
inline constexpr std::size_t ownPagesFromBytes = 128 * 1024;

// Sets the C library's heap up for a process that lives for months: every thread allocates
// from the one arena (the library's threads and the server's would each grow one of their
// own), and each block of 128 KiB or more gets pages of its own, which go back to the
// system as soon as it is freed. Call it first thing in main, before any thread exists.
void configureHeap();

// Watches what a queue that the main thread drains holds. Once the queue has held a large
// backlog and runs empty again, the heap's free pages go back to the system: the backlog's
// memory would otherwise stay with the process for good.
class BacklogTrim {
public:
    static constexpr std::size_t largeBacklogBytes = 1024 * 1024;

    // Called with the bytes the queue holds at each look.
    void observe(std::size_t queuedBytes);

private:
    bool backlogged_ = false;
};

} // namespace HL
