// The cases that cmake/RunTestGroup.sh must account for when they run in one process: each ends
// in a way of its own. Built for the runner's check (check-runner.sh) alone, never a test itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

TEST(GroupFixture, Passes)
{
}

TEST(GroupFixture, Skips)
{
    GTEST_SKIP() << "skipped on purpose";
}

TEST(GroupFixture, Exits)
{
    std::exit(0);
}

TEST(GroupFixture, FailsAfterTheExit)
{
    ADD_FAILURE() << "failed on purpose";
}

TEST(GroupFixture, Crashes)
{
    std::abort();
}

TEST(GroupFixture, Hangs)
{
    std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(GroupFixture, NeverStarts)
{
}

// Memory no pointer holds when the process ends: a leak report at its exit, after its cases
// reported, where the build checks for leaks.
TEST(GroupFixtureLeak, LeaksMemory)
{
    static_cast<void>(new char[64]);
}
