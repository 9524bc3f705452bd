// The fan-out every listener set of the home model uses.
#include "data/store/DataInterfaces.h"
#include "data/scenes/HouseModeCode.h"
#include "data/store/ListenerSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Checks the order and membership rules of a listener set while listeners come, go or are freed,
// even in the middle of a fan-out. The fixture owns the recorders and the set holds plain pointers
// to them; each recorder appends itself to the shared calls list, which the tests compare with the
// expected order. A hook on a recorder lets a test change the set from inside a call. The last
// test is separate and checks the mapping from mode names to codes.
struct Listener {
    virtual ~Listener() = default;
    virtual void onEvent(int value) = 0;
};

// Records the order of calls and can act on the set while it is told.
struct CallRecorder : Listener {
    CallRecorder(std::vector<const CallRecorder*>& calls, ListenerSet<Listener>& set) : calls(calls), set(set) {}
    void onEvent(int value) override
    {
        calls.push_back(this);
        lastValue = value;
        // The hook runs after the call is recorded, so a change it makes to the set cannot hide
        // this recorder from the calls list.
        if (onCall) onCall();
    }
    std::vector<const CallRecorder*>& calls;
    ListenerSet<Listener>& set;
    std::function<void()> onCall;
    int lastValue = 0;
};

class DataStorageListeners : public ::testing::Test {
protected:
    CallRecorder& make()
    {
        // Each recorder has its own allocation, so the pointers held by the set and the references
        // given to tests stay valid when the vector grows.
        recorders.push_back(std::make_unique<CallRecorder>(calls, set));
        return *recorders.back();
    }
    std::vector<const CallRecorder*> sortedByAddress() const
    {
        std::vector<const CallRecorder*> sorted;
        for (const auto& recorder : recorders) sorted.push_back(recorder.get());
        // Creation order says nothing about addresses, so the expected order is sorted here;
        // std::less gives a total order even for pointers to unrelated objects.
        std::sort(sorted.begin(), sorted.end(), std::less<>());
        return sorted;
    }

    ListenerSet<Listener> set;
    std::vector<const CallRecorder*> calls;
    std::vector<std::unique_ptr<CallRecorder>> recorders;
};

TEST_F(DataStorageListeners, CalledOnceEachInAddressOrder)
{
    for (int i = 0; i < 5; ++i) make();
    // Adding in reverse, and then the first recorder once more, shows that neither insertion order
    // nor a duplicate matters: five recorders give five calls.
    for (auto it = recorders.rbegin(); it != recorders.rend(); ++it) set.add(it->get());
    set.add(recorders.front().get());
    set.notify(&Listener::onEvent, 7);
    EXPECT_EQ(calls, sortedByAddress());
    EXPECT_EQ(recorders.front()->lastValue, 7);
}

TEST_F(DataStorageListeners, RemovedBeforeTheFanOutIsNotCalled)
{
    CallRecorder& kept = make();
    CallRecorder& removed = make();
    set.add(&kept);
    set.add(&removed);
    set.remove(&removed);
    set.remove(&removed);
    set.notify(&Listener::onEvent, 1);
    EXPECT_EQ(calls, std::vector<const CallRecorder*>{&kept});
}

TEST_F(DataStorageListeners, AddedDuringAFanOutWaitsForTheNext)
{
    CallRecorder& first = make();
    CallRecorder& late = make();
    set.add(&first);
    first.onCall = [&] { set.add(&late); };
    set.notify(&Listener::onEvent, 1);
    EXPECT_EQ(calls, std::vector<const CallRecorder*>{&first});
    calls.clear();
    first.onCall = nullptr;
    set.notify(&Listener::onEvent, 2);
    // Only the count is compared, because the late recorder may lie at a lower or a higher address
    // than the first and so may be called before or after it.
    EXPECT_EQ(calls.size(), 2u);
}

// A listener freed by an earlier listener of the same fan-out must not be called.
TEST_F(DataStorageListeners, FreedDuringAFanOutIsSkipped)
{
    make();
    make();
    const std::vector<const CallRecorder*> order = sortedByAddress();
    CallRecorder* earlier = const_cast<CallRecorder*>(order[0]);
    CallRecorder* later = const_cast<CallRecorder*>(order[1]);
    set.add(earlier);
    set.add(later);
    // The set must drop the pointer before the object is freed. The fan-out already under way then
    // has to check membership before it calls the later recorder, or it would use freed memory.
    earlier->onCall = [&] {
        set.remove(later);
        std::erase_if(recorders, [&](const auto& recorder) { return recorder.get() == later; });
    };
    set.notify(&Listener::onEvent, 1);
    EXPECT_EQ(calls, std::vector<const CallRecorder*>{earlier});
}

TEST_F(DataStorageListeners, SnapshotTakenEarlierSkipsListenersThatLeft)
{
    CallRecorder& stays = make();
    CallRecorder& leaves = make();
    set.add(&stays);
    set.add(&leaves);
    const std::vector<Listener*> snapshot = set.snapshot();
    set.remove(&leaves);
    // The snapshot still holds the pointer that was removed, so notify has to compare it with the
    // current members.
    set.notify(snapshot, &Listener::onEvent, 3);
    EXPECT_EQ(calls, std::vector<const CallRecorder*>{&stays});
}

} // namespace

namespace {

TEST(DataStorageHouseModeCode, NamesMatchExactly)
{
    const std::pair<const char*, HouseModeCode> cases[] = {
        {"home", HouseModeCode::home},   {"away", HouseModeCode::away}, {"sleep", HouseModeCode::sleep},
        {"vacation", HouseModeCode::vacation}, {"Home", HouseModeCode::none}, {"", HouseModeCode::none},
        {"work", HouseModeCode::none},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(houseModeCodeOf(name), code) << name;
}

} // namespace
