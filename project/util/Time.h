#pragma once

#include <cstdint>
#include <ctime>

namespace HL {

// What nanotime returns when the monotonic clock cannot be read: before every real time,
// so a deadline computed from it is due at once.
inline constexpr std::int64_t nanotimeFailed = INT64_MIN;

// The monotonic clock in nanoseconds, the time base of deferred calls and retries.
std::int64_t nanotime();

// Wall-clock seconds since 1970, for time stamps.
std::time_t currentTime();

} // namespace HL
