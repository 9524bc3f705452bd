/*
 * Exercises a map from text keys to callables, where calling the map with a key runs the one
 * callable registered under it. As with the list, the handle returned by add() holds the
 * registration, and dropping it, cancelling it or destroying the map ends it. A key has one holder
 * at a time, so much of the testing is about what an earlier handle may still do after its key has
 * been taken over.
 */
#include "Recorder.h"
#include "callback/CallbackMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Hooks = CallbackMap<void()>;

TEST(CallbackMap, CallsTheHandlerOfExactlyTheGivenKey)
{
    Recorder recorder;
    Probe first{&recorder, 1}, second{&recorder, 2};
    Hooks hooks;
    CallbackPromise firstHandle = hooks.add("0180ab12", first.function());
    CallbackPromise secondHandle = hooks.add("0180ab13", second.function());

    hooks("0180ab13");
    // Keys must match exactly: another letter case, a shorter prefix and the empty text find
    // nothing, and an unknown key is passed over without a call.
    hooks("0180AB12");
    hooks("0180ab1");
    hooks("");
    EXPECT_EQ(recorder.calls, (std::vector<int>{2}));
}

// The earlier holder may be gone by the time the key is called: only the newer callable
// may run, and dropping the earlier handle must not remove the newer registration.
TEST(CallbackMap, KeyRegisteredAgainServesTheNewerCallableWhateverBecomesOfTheEarlierHandle)
{
    Recorder recorder;
    auto first = std::make_unique<Probe>(Probe{&recorder, 1});
    Probe second{&recorder, 2};
    Hooks hooks;
    CallbackPromise firstHandle = hooks.add("addr", first->function());
    CallbackPromise secondHandle = hooks.add("addr", second.function());
    // The takeover empties the earlier handle at once, not only when it is next used.
    EXPECT_FALSE(firstHandle);
    EXPECT_TRUE(secondHandle);
    // Frees the earlier callable's object, so a call that still went to it would use freed memory.
    first.reset();

    hooks("addr");
    EXPECT_EQ(recorder.calls, (std::vector<int>{2}));

    // Cancelling and overwriting are two ways of letting go of the earlier handle; neither may
    // reach the entry now stored under the same key.
    firstHandle.cancel();
    firstHandle = CallbackPromise();
    hooks("addr");
    EXPECT_EQ(recorder.calls, (std::vector<int>{2, 2}));

    secondHandle.cancel();
    hooks("addr");
    EXPECT_EQ(recorder.calls, (std::vector<int>{2, 2}));
}

TEST(CallbackMap, KeyCanBeRegisteredAnewOnceItsHandleIsGone)
{
    Recorder recorder;
    Probe first{&recorder, 1}, second{&recorder, 2};
    Hooks hooks;
    { CallbackPromise handle = hooks.add("addr", first.function()); }
    hooks("addr");
    EXPECT_TRUE(recorder.calls.empty());

    CallbackPromise handle = hooks.add("addr", second.function());
    hooks("addr");
    EXPECT_EQ(recorder.calls, (std::vector<int>{2}));
}

TEST(CallbackMap, MovedHandleKeepsTheRegistrationAndMapDestructionEmptiesIt)
{
    Recorder recorder;
    Probe probe{&recorder, 3};
    // Outlives the map below, whose destruction must leave it empty.
    CallbackPromise kept;
    {
        Hooks hooks;
        {
            // The key text need not outlive the call.
            std::string key = "addr";
            CallbackPromise local = hooks.add(key, probe.function());
            kept = std::move(local);
        }
        hooks("addr");
        EXPECT_EQ(recorder.calls, (std::vector<int>{3}));
        EXPECT_TRUE(kept);
    }
    EXPECT_FALSE(kept);
}

TEST(CallbackMap, PassesTheArguments)
{
    struct Sink {
        int received = 0;
        void take(int value) { received = value; }
    } sink;
    CallbackMap<void(int)> hooks;
    CallbackPromise handle = hooks.add("addr", {&sink, &Sink::take});
    // The key only selects the callable; what follows it is passed on.
    hooks("addr", 42);
    EXPECT_EQ(sink.received, 42);
}

} // namespace
