#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace HL {

// What nanotime returns when the monotonic clock cannot be read: before every real time,
// so a deadline computed from it is due at once.
inline constexpr std::int64_t nanotimeFailed = INT64_MIN;

// The monotonic clock in nanoseconds, the time base of deferred calls and retries.
std::int64_t nanotime();

// A 32-bit count of seconds ends in January 2038; a 32-bit target's C library counts in 64 bits
// only when asked to (the top-level CMakeLists.txt asks).
static_assert(sizeof(std::time_t) >= 8, "times after 2038 need a 64-bit time_t");

// Wall-clock seconds since 1970, for time stamps.
std::time_t currentTime();
// A source of wall-clock seconds, such as currentTime: what stamps times reads, so that a test
// can hand it a clock of its own.
using WallClock = std::time_t (*)();

// The text that strftime writes of a local time, kept for the last time it was asked for:
// messages are stamped by the thousand a second, and the text changes once a second. The
// pattern may use the date, the time of day and the offset (%Y %m %d %H %M %S %z) and
// literal characters, nothing else: those fields alone decide whether the text is kept.
class LocalTimeText {
public:
    explicit LocalTimeText(const char* pattern) : pattern_(pattern) {}

    // Empty when strftime writes nothing.
    std::string_view of(const std::tm& local);
    // The text of a time in the local zone; empty when the zone's fields or the text cannot
    // be made. For the second of the time before, in the zone of then (the one tzset last
    // read), neither localtime_r nor strftime runs.
    std::string_view of(std::time_t time);

private:
    std::string_view write(const std::tm& local);

    const char* pattern_;
    std::tm last_{};
    bool known_ = false;
    std::string text_;
    // What tzset last read: the offset and names of the zone, and whether it has summer time.
    struct Zone {
        long offset = 0;
        int daylight = 0;
        const char* names[2] = {nullptr, nullptr};

        static Zone current();
        bool operator==(const Zone&) const = default;
    };

    // The time and zone the text was last made of by the overload of a time, if any.
    std::time_t lastTime_ = 0;
    Zone lastZone_;
    bool timeKnown_ = false;
};

} // namespace HL
