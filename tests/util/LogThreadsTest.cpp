#include "util/log.h"

#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace HL;

// Worker threads log while the main thread changes the threshold: every line comes out
// whole, and the threshold is read without a data race. Error lines pass every threshold set
// here, so each of them must appear.
TEST(LogThreads, LinesStayWholeWhileTheThresholdChanges)
{
    const std::string payload(200, 'p');
    std::atomic<bool> stop{false};
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            for (int i = 0; i < 300; ++i) log(LogLevel::error, "Worker", worker, ' ', payload);
            while (!stop.load()) log(LogLevel::info, "Worker", worker, ' ', payload);
        });
    }
    for (int i = 0; i < 50; ++i) setLogLevel(i % 2 ? LogLevel::info : LogLevel::error);
    stop = true;
    for (std::thread& worker : workers) worker.join();
    setLogLevel(LogLevel::debug);
    const std::string output = ::testing::internal::GetCapturedStdout();

    std::istringstream lines(output);
    std::string line;
    int workerLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("LogLevel: setting loglevel '", 0) == 0) continue;
        ASSERT_EQ(line.size(), 8u + 1 + 1 + payload.size()) << line.substr(0, 40);
        EXPECT_EQ(line.substr(0, 8), "Worker: ");
        EXPECT_EQ(line.substr(10), payload);
        ++workerLines;
    }
    EXPECT_GE(workerLines, 900);
}

// A line is built off the stack of the thread that logs: the longest one is written whole
// from a thread whose whole stack is smaller than a line.
TEST(LogThreads, TheLongestLineNeedsNoRoomOnTheStack)
{
    const std::string filler(LogLineBuffer::capacity() - 6, 'x');
    ::testing::internal::CaptureStdout();
    runOnSmallStack([&] { log(LogLevel::error, "Tag", filler); }, 48 * 1024);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tag: " + filler + "\n");
}
