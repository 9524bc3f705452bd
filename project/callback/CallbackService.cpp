/*
 * Runs deferred calls and per-pass hooks out of one poll. The other scheduling functions turn
 * their delay into an absolute deadline and end in callAt, which stores an entry sorted by
 * deadline and ties it to the returned handle. Since poll takes only the front entry, several
 * calls that are due together are spread over as many passes, and a call may run later than its
 * deadline but not before it.
 */
#include "callback/CallbackService.h"

#include "callback/CallbackHandler.h"
#include "callback/CallbackHandlerSingle.h"
#include "util/Time.h"
#include "util/Random.h"

#include <map>
#include <tuple>

struct CallbackService::Impl {
    explicit Impl(TimeSource source) : now(source) {}

    CallbackHandler<void()> passHooks;
    // A multimap never moves its nodes, so the handles can keep the address of their entry as
    // target.
    std::multimap<std::int64_t, CallbackHandlerSingle> deferred;
    HL::Random& random = HL::Random::instance();
    TimeSource now;
};

CallbackService::CallbackService() : CallbackService(&HL::nanotime) {}

CallbackService::CallbackService(TimeSource now) : impl_(std::make_unique<Impl>(now)) {}

// Pending calls are dropped, never run; their handles read inactive afterwards.
CallbackService::~CallbackService() = default;

CallbackPromise CallbackService::callAt(std::int64_t deadline, Callback callback)
{
    // A multimap places a new key after the keys equal to it: equal deadlines run first-in
    // first-out.
    auto entry = impl_->deferred.emplace(std::piecewise_construct, std::forward_as_tuple(deadline), std::forward_as_tuple());
    try {
        return CallbackPromise(&entry->second, &CallbackHandlerSingle::cancel, &CallbackHandlerSingle::relocate,
                               [&](CallbackPromise* handle) { entry->second.attach(handle, callback); });
    } catch (...) {
        impl_->deferred.erase(entry);
        throw;
    }
}

CallbackPromise CallbackService::callIn(std::int32_t seconds, Callback callback)
{
    // Widened to 64 bits before multiplying: 3 seconds are 3'000'000'000 ns, already too many for
    // 32 signed bits.
    return callAt(now() + std::int64_t{seconds} * 1'000'000'000, callback);
}

CallbackPromise CallbackService::callInMs(std::uint32_t milliseconds, Callback callback)
{
    return callAt(now() + std::int64_t{milliseconds} * 1'000'000, callback);
}

CallbackPromise CallbackService::callInRandom(std::int64_t lowest, std::int64_t highest, Callback callback)
{
    const std::int64_t start = now();
    return callAt(start + impl_->random.uniform(lowest, highest), callback);
}

CallbackPromise CallbackService::addPassHook(Callback callback)
{
    return impl_->passHooks.add(callback);
}

void CallbackService::poll()
{
    // Hooks come first, so a call that a hook schedules for the current time can already run in
    // this pass.
    impl_->passHooks();

    auto& deferred = impl_->deferred;
    if (deferred.empty())
        return;
    auto first = deferred.begin();
    if (now() < first->first)
        return;
    Callback callback = first->second.function();
    // Removing the entry resets its handle before the call: the call may re-arm itself
    // into that same handle.
    deferred.erase(first);
    // A cancelled call leaves its emptied entry in the map until the deadline; it is removed here
    // and uses up this pass's turn.
    if (callback)
        callback();
}

std::int64_t CallbackService::now() const
{
    return impl_->now();
}

HL::Random& CallbackService::random() const
{
    return impl_->random;
}
