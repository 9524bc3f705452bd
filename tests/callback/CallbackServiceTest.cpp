/*
 * Drives a CallbackService one poll() at a time against a clock moved by hand, and checks which
 * probes ran in which pass. Tests schedule calls relative to fakeNow, move fakeNow where the
 * deadline matters, and let passes() poll and copy the recorder's list after each poll. The
 * handles that the service returns stay in locals or members, because they cancel a registration
 * and tell whether it is still pending.
 */
#include "Recorder.h"
#include "callback/CallbackService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Clock readings and deadlines are in nanoseconds; callIn() takes whole seconds, so callIn(5, ...)
// falls due 5 * second after fakeNow.
constexpr std::int64_t second = 1'000'000'000;

// The service's time source in these tests: a clock that moves only when told to.
std::int64_t fakeNow = 0;
int clockReads = 0;

std::int64_t fakeClock()
{
    ++clockReads;
    return fakeNow;
}

class CallbackServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive a test, so they are set back here; at 1000 s a deadline a few
        // seconds in the past is still positive.
        fakeNow = 1000 * second;
        clockReads = 0;
    }

    // Runs passes and returns, for each, what was called in it.
    std::vector<std::vector<int>> passes(int count)
    {
        std::vector<std::vector<int>> result;
        for (int pass = 0; pass < count; ++pass) {
            // Cleared before each poll, so that an inner list holds one pass only; an empty one
            // means that the pass called nothing.
            recorder.calls.clear();
            service.poll();
            result.push_back(recorder.calls);
        }
        return result;
    }

    // The recorder and the probes come before the service, so they are destroyed after it and its
    // registered functions never outlive their targets.
    Recorder recorder;
    Probe a{&recorder, 1}, b{&recorder, 2}, c{&recorder, 3};
    CallbackService service{&fakeClock};
};

using Passes = std::vector<std::vector<int>>;

TEST_F(CallbackServiceTest, WithNothingScheduledOnlyTheHooksRunAndTheClockIsNotRead)
{
    CallbackPromise hook = service.addPassHook(a.function());
    EXPECT_EQ(passes(2), (Passes{{1}, {1}}));
    EXPECT_EQ(clockReads, 0);
}

TEST_F(CallbackServiceTest, DueCallsRunOnePerPassByDeadlineThenSchedulingOrder)
{
    CallbackPromise late = service.callAt(fakeNow - 1 * second, c.function());
    CallbackPromise firstEqual = service.callAt(fakeNow - 2 * second, a.function());
    CallbackPromise secondEqual = service.callAt(fakeNow - 2 * second, b.function());
    // The call c was scheduled first but has the later deadline, so it runs last; a and b share a
    // deadline and keep their scheduling order.
    EXPECT_EQ(passes(4), (Passes{{1}, {2}, {3}, {}}));
    EXPECT_FALSE(firstEqual);
}

TEST_F(CallbackServiceTest, CallRunsOnceItsDeadlineIsReachedNotBefore)
{
    CallbackPromise call = service.callIn(5, a.function());
    fakeNow += 5 * second - 1;
    EXPECT_EQ(passes(1), (Passes{{}}));
    // Now the clock equals the deadline exactly, which is enough for the call to run.
    fakeNow += 1;
    EXPECT_EQ(passes(2), (Passes{{1}, {}}));
}

TEST_F(CallbackServiceTest, CancelledCallNeverRunsAndItsDeadEntryTakesAPass)
{
    CallbackPromise dropped = service.callAt(fakeNow - 2 * second, a.function());
    CallbackPromise kept = service.callAt(fakeNow - 1 * second, b.function());
    dropped.cancel();
    // The cancelled entry has the earlier deadline, so the first pass is spent on it and b has to
    // wait for the second.
    EXPECT_EQ(passes(3), (Passes{{}, {2}, {}}));
}

TEST_F(CallbackServiceTest, MovedHandleStillRunsItsCall)
{
    auto owner = std::make_unique<CallbackPromise>();
    {
        CallbackPromise local = service.callInMs(10, a.function());
        *owner = std::move(local);
    }
    fakeNow += 10'000'000;
    EXPECT_EQ(passes(1), (Passes{{1}}));
    EXPECT_FALSE(*owner);
}

// A periodic call: its handle is inactive while it runs, and it re-arms into that handle.
struct Periodic {
    CallbackService* service;
    Recorder* recorder;
    CallbackPromise handle;
    bool wasActiveWhileRunning = true;

    void run()
    {
        wasActiveWhileRunning = handle.isActive();
        recorder->calls.push_back(5);
        handle = service->callAt(fakeNow - 1, {this, &Periodic::run});
    }
};

TEST_F(CallbackServiceTest, RunningCallCanRearmIntoItsOwnHandleForALaterPass)
{
    Periodic periodic{&service, &recorder, {}};
    periodic.handle = service.callAt(fakeNow, {&periodic, &Periodic::run});
    EXPECT_EQ(passes(3), (Passes{{5}, {5}, {5}}));
    EXPECT_FALSE(periodic.wasActiveWhileRunning);
    EXPECT_TRUE(periodic.handle);
}

// A hook that schedules an overdue call: it runs in the same pass, after the hooks.
struct Scheduler {
    CallbackService* service;
    Probe* target;
    CallbackPromise scheduled;
    CallbackPromise* ownHook = nullptr;

    void hook()
    {
        scheduled = service->callAt(fakeNow - 1, target->function());
        // Cancelling the hook while it runs stops the second pass from scheduling the call again,
        // hence the empty second list.
        if (ownHook)
            ownHook->cancel();
    }
};

TEST_F(CallbackServiceTest, OverdueCallScheduledByAHookRunsInTheSamePass)
{
    Scheduler scheduler{&service, &b, {}};
    CallbackPromise hook = service.addPassHook({&scheduler, &Scheduler::hook});
    scheduler.ownHook = &hook;
    EXPECT_EQ(passes(2), (Passes{{2}, {}}));
}

TEST_F(CallbackServiceTest, HookRegisteredFromAHookWaitsForTheNextPass)
{
    struct Registrar {
        CallbackService* service;
        Probe* probe;
        CallbackPromise added;
        void hook()
        {
            // Registers once only; in later passes the handle is active and the probe stays as it
            // is.
            if (!added)
                added = service->addPassHook(probe->function());
        }
    } registrar{&service, &b, {}};
    CallbackPromise hook = service.addPassHook({&registrar, &Registrar::hook});
    EXPECT_EQ(passes(2), (Passes{{}, {2}}));
}

TEST_F(CallbackServiceTest, RandomDelayLiesWithinBothBoundsInclusive)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        recorder.calls.clear();
        const std::int64_t start = fakeNow;
        // Unlike callIn(), the bounds here are in nanoseconds. The drawn delay is unknown, so the
        // test polls one nanosecond before the lower bound, where no draw may be due, and at the
        // upper bound, where every draw must be.
        CallbackPromise call = service.callInRandom(780 * second, 1020 * second, a.function());
        fakeNow = start + 780 * second - 1;
        service.poll();
        EXPECT_TRUE(recorder.calls.empty());
        fakeNow = start + 1020 * second;
        service.poll();
        EXPECT_EQ(recorder.calls, (std::vector<int>{1}));
    }
}

TEST_F(CallbackServiceTest, FailedClockRunsNoCall)
{
    CallbackPromise call = service.callAt(fakeNow - second, a.function());
    // The lowest value serves as the reading of a failed clock; the call was overdue until this
    // line.
    fakeNow = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(passes(1), (Passes{{}}));
}

TEST(CallbackServiceLifetime, DestroyingTheServiceRunsNothingAndEmptiesEveryHandle)
{
    Recorder recorder;
    Probe probe{&recorder, 1};
    // Declared outside the service's scope so that they outlive it and can be examined after its
    // destruction.
    CallbackPromise call, hook;
    {
        CallbackService service{&fakeClock};
        call = service.callAt(0, probe.function());
        hook = service.addPassHook(probe.function());
    }
    EXPECT_FALSE(call);
    EXPECT_FALSE(hook);
    EXPECT_TRUE(recorder.calls.empty());
}

} // namespace
