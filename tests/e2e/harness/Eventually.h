#pragma once

#include "harness/Daemon.h"

#include <chrono>
#include <thread>

namespace e2e {

// Looks every 10 ms until the predicate holds; false only once `progress` (a measure the work
// moves on) has stood still for the timeout: for work whose length a loaded machine stretches
// (megabytes through a sanitizer).
template <typename Predicate, typename Progress>
bool eventuallyWhileProgressing(Predicate predicate, Progress progress, std::chrono::milliseconds timeout = kWait)
{
    auto last = progress();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (const auto now = progress(); now != last) {
            last = now;
            deadline = std::chrono::steady_clock::now() + timeout;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// As above, for work that makes no progress to watch: false when the predicate still does not
// hold after the timeout, which only ends a failing test.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = kWait)
{
    return eventuallyWhileProgressing(predicate, [] { return 0; }, timeout);
}

} // namespace e2e
