#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"

#include <cstdint>
#include <memory>

namespace HL {
class Random;
}

// The main thread's time-driven work: deferred calls at absolute deadlines of the monotonic
// clock (signed nanoseconds) and per-pass hooks. The main loop calls poll() once a pass; it
// runs every hook once and then at most one due call, earliest deadline first and, for
// equal deadlines, the one scheduled first.
class CallbackService {
public:
    using Callback = HL::Function<void()>;
    // Where "now" comes from: the monotonic clock, or a test's clock.
    using TimeSource = std::int64_t (*)();

    CallbackService();
    explicit CallbackService(TimeSource now);
    CallbackService(const CallbackService&) = delete;
    CallbackService& operator=(const CallbackService&) = delete;
    ~CallbackService();

    [[nodiscard]] CallbackPromise callAt(std::int64_t deadline, Callback callback);
    [[nodiscard]] CallbackPromise callIn(std::int32_t seconds, Callback callback);
    [[nodiscard]] CallbackPromise callInMs(std::uint32_t milliseconds, Callback callback);
    [[nodiscard]] CallbackPromise callInRandom(std::int64_t lowest, std::int64_t highest, Callback callback);
    [[nodiscard]] CallbackPromise addPassHook(Callback callback);

    void poll();

    std::int64_t now() const;
    // The engine of the random deadlines, for the main thread's other random delays.
    HL::Random& random() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
