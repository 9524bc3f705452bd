#pragma once

#include <cstdint>

namespace HL {

// A time-out started when it is built. A clock that could not be read, or one never
// started (default construction), counts as expired.
class TimeoutClock {
public:
    // Where "now" comes from, in milliseconds: the monotonic clock, or a test's clock.
    using TimeSource = std::int64_t (*)();

    TimeoutClock() = default;
    explicit TimeoutClock(std::int64_t timeoutMs, TimeSource source = &now)
        : source_(source), start_(source()), timeout_(timeoutMs)
    {
    }

    // The monotonic clock in milliseconds; -1 when it cannot be read.
    static std::int64_t now();

    // -1 when the clock is not running or cannot be read.
    std::int64_t elapsed() const;
    // Never negative; 0 once expired.
    std::int64_t remaining() const;
    bool expired() const { return remaining() == 0; }
    bool started() const { return start_ >= 0; }

    // The time-out still counts from the start.
    std::int64_t timeout() const { return timeout_; }
    void setTimeout(std::int64_t timeoutMs) { timeout_ = timeoutMs; }

private:
    TimeSource source_ = &now;
    std::int64_t start_ = -1;
    std::int64_t timeout_ = 0;
};

} // namespace HL
