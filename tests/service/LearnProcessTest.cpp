// The learn operation's record on a clock that moves only when a test says so.
#include "service/LearnProcess.h"

#include "service/LearnAdapter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// File-scope state, because Process takes its clock as a plain function pointer; SetUp puts it
// back before each test.
std::int64_t clockNow = 0;
std::int64_t testClock() { return clockNow; }

class LearnProcessTest : public ::testing::Test {
protected:
    // Starting at 1000 instead of 0 makes a time-out measured from clock zero differ from one
    // measured from the record's start.
    void SetUp() override { clockNow = 1000; }

    // Builds the record at the current clock, which becomes the start its time-out counts from.
    // Only the adapter variant carries a vesk part; that part separates the two kinds of time-out
    // in the cases below.
    Process running(bool onAdapter)
    {
        Process process(&testClock);
        process.operation = onAdapter ? Operation::Add : Operation::Learn;
        if (onAdapter) process.vesk.emplace("zwave-ad", "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1");
        return process;
    }

    // The record reports a step `ms` after its start.
    static void progressAt(Process& process, std::int64_t ms, std::int64_t step)
    {
        // Sets an absolute time, so the record must have been built while the clock stood at
        // SetUp's 1000.
        clockNow = 1000 + ms;
        process.step = step;
        // The step goes in first because the extension depends on it: for an adapter at 100000 ms,
        // step 1 gives 220000 and step 2 gives 700000.
        process.extendTimeout();
    }
};

TEST_F(LearnProcessTest, NewRecordIsIdleAndExpiresTwoMinutesAfterItsStart)
{
    Process process(&testClock);
    EXPECT_TRUE(process.isIdle());
    EXPECT_EQ(process.step, 0);
    EXPECT_FALSE(process.request || process.addRequest || process.vesk || process.device.lock());
    EXPECT_EQ(process.timeout.remaining(), 120000);
    // One millisecond short of the limit is still running; reaching exactly 120000 counts as
    // expired.
    clockNow += 119999;
    EXPECT_FALSE(process.timeout.expired());
    clockNow += 1;
    EXPECT_TRUE(process.timeout.expired());
    EXPECT_EQ(process.timeout.remaining(), 0);
    clockNow += 5000;
    EXPECT_EQ(process.timeout.remaining(), 0) << "never negative";
}

// The time-out always counts from the start: the base after the latest progress, at most
// fifteen minutes in all.
TEST_F(LearnProcessTest, ProgressExtendsTheTimeoutWithinFifteenMinutes)
{
    // Both `at` and `timeout` are milliseconds since the record's start, not clock readings.
    struct Case {
        bool onAdapter;
        std::int64_t at;
        std::int64_t step;
        std::int64_t timeout;
    };
    // Past its first step an adapter at 100000 gets 100000 + 600000 = 700000. At 850000 the same
    // sum would be 1450000 and is cut to 900000; a driver at 899000 would reach 1019000 and is cut
    // likewise.
    const Case cases[] = {
        {true, 100000, 1, 220000},  // an adapter's first step: two minutes
        {true, 100000, 2, 700000},  // past it: ten minutes
        {false, 100000, 2, 220000}, // a driver's teach-in: two minutes at every step
        {false, 500000, 5, 620000},
        {true, 850000, 3, 900000}, // 50 s remain
        {false, 899000, 4, 900000},
    };
    for (const Case& test : cases) {
        // The previous case moved the clock. Without the reset the next record would start at,
        // say, 101000, and progressAt would no longer land `at` milliseconds after its start.
        SetUp();
        Process process = running(test.onAdapter);
        progressAt(process, test.at, test.step);
        EXPECT_EQ(process.timeout.timeout(), test.timeout) << test.at << " step " << test.step;
        EXPECT_EQ(process.timeout.remaining(), test.timeout - test.at) << test.at << " step " << test.step;
    }
}

TEST_F(LearnProcessTest, SwapLeavesTheCandidateIdleAndTheCurrentRecordRunning)
{
    Process current(&testClock);
    // The candidate holds the running operation and `current` is idle, so the swap has to carry
    // operation, step and adapter part across together.
    Process candidate = running(true);
    candidate.step = 3;
    current.swap(candidate);
    EXPECT_EQ(current.operation, Operation::Add);
    EXPECT_EQ(current.step, 3);
    ASSERT_TRUE(current.vesk);
    EXPECT_EQ(current.vesk->adapter, "zwave-ad");
    EXPECT_TRUE(candidate.isIdle());
    EXPECT_FALSE(candidate.vesk);
}

TEST_F(LearnProcessTest, ProgressTextIsStoredOnlyWhenItChanges)
{
    VeskProcess vesk("zwave-ad", "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1");
    EXPECT_TRUE(vesk.setProgress("ADD_NODE_STARTED"));
    EXPECT_FALSE(vesk.setProgress("ADD_NODE_STARTED"));
    EXPECT_TRUE(vesk.setProgress("ADD_NODE_ADDED"));
    EXPECT_EQ(vesk.progress, "ADD_NODE_ADDED");
}

TEST_F(LearnProcessTest, OperationNamesOfTheBusyErrors)
{
    EXPECT_EQ(operationName(Operation::None), "");
    EXPECT_EQ(operationName(Operation::Cancel), "");
    EXPECT_EQ(operationName(Operation::Add), "added");
    EXPECT_EQ(operationName(Operation::ForceDelete), "force deleted");
    // Numbers without a named operation, above and below the range, give empty text just as None
    // and Cancel do.
    EXPECT_EQ(operationName(static_cast<Operation>(7)), "");
    EXPECT_EQ(operationName(static_cast<Operation>(-1)), "");
}

// A thing that has gone leaves an adapter part with nowhere to send to.
TEST_F(LearnProcessTest, AdapterPartOfAGoneThingHasNoTopic)
{
    const VeskProcess vesk{std::shared_ptr<Thing>()};
    EXPECT_TRUE(vesk.adapter.empty());
    EXPECT_TRUE(vesk.topic.empty());
    EXPECT_FALSE(vesk.thing);
}

} // namespace

namespace {

TEST(LearnAdapterTest, CommandTopicOfAnAdapterService)
{
    // A trailing "-ad" is not part of the topic, and "zwave" is shortened to "zw"; "zigbee" passes
    // unchanged. An empty name, or one with a space, a slash or the MQTT wildcard "#", gives no
    // topic, so a name cannot add levels to it or widen it.
    const std::pair<const char*, const char*> cases[] = {
        {"zwave-ad", "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1"},
        {"ikea-ad", "pt:j1/mt:cmd/rt:ad/rn:ikea/ad:1"},
        {"zigbee", "pt:j1/mt:cmd/rt:ad/rn:zigbee/ad:1"},
        {"", ""},
        {"a b", ""},
        {"zw/ad:2", ""},
        {"#", ""},
    };
    for (const auto& [adapter, topic] : cases) EXPECT_EQ(adapterCommandTopic(adapter), topic) << adapter;
}

} // namespace
