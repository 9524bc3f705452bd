#pragma once

#include "callback/CallbackService.h"

#include <cstdint>
#include <ctime>

// A monotonic clock that moves only when the test says so; its whole seconds serve as the
// wall clock too.
class FakeClock {
public:
    static std::int64_t now() { return nanoseconds; }
    static std::time_t wallSeconds() { return std::time_t(nanoseconds / 1'000'000'000); }
    static void setSeconds(std::int64_t seconds) { nanoseconds = seconds * 1'000'000'000; }

    // Moves the clock to `seconds` and gives every due deferred call its pass.
    static void runUntil(CallbackService& callbacks, std::int64_t seconds)
    {
        setSeconds(seconds);
        for (int pass = 0; pass < 8; ++pass) callbacks.poll();
    }

private:
    static inline std::int64_t nanoseconds = 0;
};
