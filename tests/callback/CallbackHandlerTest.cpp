/*
 * Exercises a list of callables in which each registration lives as long as the CallbackPromise
 * that add() returned for it. The callables log their ids in a shared Recorder, so the expected
 * vectors show both which ones ran and in what order. The first tests change the list between
 * dispatches by moving, cancelling or destroying handles, or by destroying the list first. The
 * DispatchChanges tests do it from inside a running dispatch, where the first callable alters what
 * is still to come.
 */
#include "Recorder.h"
#include "callback/CallbackHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace {

using Handler = CallbackHandler<void()>;

TEST(CallbackHandler, DispatchesInAscendingOrderOfHandleAddresses)
{
    Recorder recorder;
    std::array<Probe, 3> probes{{{&recorder, 0}, {&recorder, 1}, {&recorder, 2}}};
    Handler handler;
    std::array<CallbackPromise, 3> handles; // ascending addresses
    // Registered as 2, 0, 1 so that the order of registration differs from the order of addresses.
    // The expected 0, 1, 2 can then only come from where the handles finally lie, after being
    // moved into the array.
    for (int index : {2, 0, 1})
        handles[index] = handler.add(probes[index].function());

    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1, 2}));
}

TEST(CallbackHandler, EmptyListCallsNothing)
{
    Handler handler;
    EXPECT_TRUE(handler.empty());
    handler();
}

TEST(CallbackHandler, DestroyedOrCancelledHandleEndsTheRegistration)
{
    Recorder recorder;
    Probe kept{&recorder, 1}, dropped{&recorder, 2}, cancelled{&recorder, 3};
    Handler handler;
    CallbackPromise keptHandle = handler.add(kept.function());
    CallbackPromise cancelledHandle = handler.add(cancelled.function());
    { CallbackPromise droppedHandle = handler.add(dropped.function()); }
    cancelledHandle.cancel();
    EXPECT_FALSE(cancelledHandle);
    // Cancelling a handle that is already empty must do nothing.
    cancelledHandle.cancel();

    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{1}));
}

TEST(CallbackHandler, MovedHandleKeepsTheRegistration)
{
    Recorder recorder;
    Probe probe{&recorder, 7};
    Handler handler;
    auto owner = std::make_unique<CallbackPromise>();
    {
        CallbackPromise local = handler.add(probe.function());
        *owner = std::move(local);
        EXPECT_FALSE(local);
    }
    EXPECT_TRUE(*owner);
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{7}));

    // The registration now belongs to the new handle, so destroying the emptied one must not end
    // it.
    CallbackPromise moved(std::move(*owner));
    owner.reset();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{7, 7}));

    // Moving a handle onto itself must keep the registration. An assignment that first gave up the
    // target's registration would lose it here, and the third call would be missing.
    moved = std::move(moved);
    EXPECT_TRUE(moved);
    handler();
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST(CallbackHandler, MoveAssigningANewRegistrationEndsTheOldOne)
{
    Recorder recorder;
    Probe first{&recorder, 1}, second{&recorder, 2};
    Handler handler;
    CallbackPromise handle = handler.add(first.function());
    // The new registration exists before the old one is given up, since add() returns before the
    // assignment runs. Only the second probe may be called afterwards.
    handle = handler.add(second.function());
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{2}));
}

TEST(CallbackHandler, ListDestroyedBeforeItsHandlesLeavesThemInactive)
{
    Recorder recorder;
    Probe probe{&recorder, 1};
    // Declared outside the block so that it outlives the list. The list must empty it on
    // destruction, or the handle would later try to leave a list that no longer exists.
    CallbackPromise handle;
    {
        Handler handler;
        handle = handler.add(probe.function());
        EXPECT_TRUE(handle);
    }
    EXPECT_FALSE(handle);
}

// Handlers that change the list while it is being dispatched.
struct Mutator {
    Handler* handler;
    Recorder* recorder;
    int id;
    std::function<void()> action;

    void call()
    {
        // Logged before the action runs, so a call is on record even if its action cancels this
        // very registration.
        recorder->calls.push_back(id);
        if (action)
            action();
    }
    // Binds the address of this object, which therefore has to stay in place while it is
    // registered.
    HL::Function<void()> function() { return {this, &Mutator::call}; }
};

// Three callables whose handles lie in one array, so they are dispatched as 0, 1, 2. A test gives
// mutators[0] an action, which then runs while the other two calls are still pending.
class DispatchChanges : public ::testing::Test {
protected:
    Recorder recorder;
    Handler handler;
    std::array<Mutator, 3> mutators{{{&handler, &recorder, 0, {}}, {&handler, &recorder, 1, {}}, {&handler, &recorder, 2, {}}}};
    std::array<CallbackPromise, 3> handles;
    Probe late{&recorder, 9};
    CallbackPromise lateHandle;

    void registerAll()
    {
        for (int index = 0; index < 3; ++index)
            handles[index] = handler.add(mutators[index].function());
    }
};

TEST_F(DispatchChanges, HandlerCancellingItselfCompletesAndIsNotCalledAgain)
{
    // The first dispatch still goes on to 1 and 2 after the cancellation; the second one starts at
    // 1.
    mutators[0].action = [&] { handles[0].cancel(); };
    registerAll();
    handler();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1, 2, 1, 2}));
}

TEST_F(DispatchChanges, HandlerCancellingALaterOnePreventsItsCall)
{
    mutators[0].action = [&] { handles[2].cancel(); };
    registerAll();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1}));
}

TEST_F(DispatchChanges, HandlerAddedDuringADispatchIsFirstCalledByTheNext)
{
    mutators[0].action = [&] {
        // The action runs again in the second dispatch; the check keeps the registration made in
        // the first instead of replacing it.
        if (!lateHandle)
            lateHandle = handler.add(late.function());
    };
    registerAll();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1, 2}));
    recorder.calls.clear();
    handler();
    // Only the presence of 9 is checked, not its position, since the order follows the addresses
    // of the handles.
    EXPECT_EQ(recorder.calls.size(), 4u);
    EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), 9), recorder.calls.end());
}

TEST_F(DispatchChanges, ReassignedHandleIsCalledInTheOldOnesPlace)
{
    // The handle keeps its address, and thus its turn, so the new callable runs within the same
    // dispatch, unlike one added through a fresh handle. The old callable, 2, is no longer called.
    mutators[0].action = [&] { handles[2] = handler.add(late.function()); };
    registerAll();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0, 1, 9}));
}

TEST_F(DispatchChanges, ClearStopsTheRemainingCallsAndEmptiesEveryHandle)
{
    // Clears the list from within its first callable: the dispatch must end without touching the
    // two entries that were pending.
    mutators[0].action = [&] { handler.clear(); };
    registerAll();
    handler();
    EXPECT_EQ(recorder.calls, (std::vector<int>{0}));
    for (const CallbackPromise& handle : handles)
        EXPECT_FALSE(handle);
    EXPECT_TRUE(handler.empty());
}

TEST(CallbackHandler, PassesArgumentsByTheirDeclaredKind)
{
    struct Sink {
        int total = 0;
        void add(int& counter, int amount)
        {
            counter += amount;
            total += amount;
        }
    } sink;
    CallbackHandler<void(int&, int)> handler;
    CallbackPromise handle = handler.add({&sink, &Sink::add});
    int counter = 1;
    // The reference must reach the caller's own variable, taking it from 1 to 5, while the amount
    // arrives as the plain value 4.
    handler(counter, 4);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(sink.total, 4);
}

} // namespace
