/*
 * End-to-end tests that run the daemon as a process and judge it by the lines it prints, its
 * status from stop() and what it leaves on disk. The fixture supplies the daemon and the broker,
 * and each test starts the daemon before it waits for output or stops it. The lock test also reads
 * the kernel's lock table, to tell this process's own lock from another's.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/Harness.h"
#include "util/Paths.h"

namespace e2e {
namespace {

class DaemonSignalTest : public DaemonFixture, public ::testing::WithParamInterface<int> {};

TEST_P(DaemonSignalTest, StartsAndShutsDownInOrder)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));

    EXPECT_EQ(daemon.stop(GetParam()), 0);
    std::vector<std::string> lines = daemon.lines();
    // Index of the first line equal to the text, or lines.size() if there is none: in three lines,
    // a missing text gives 3.
    auto at = [&lines](std::string_view text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_EQ(at("Tessarin: starting..."), 0);
    EXPECT_LT(at("Tessarin: shutting down..."), at("Tessarin: shutdown complete"));
    // The order check alone would pass if this line were missing, since its index would then be
    // lines.size().
    EXPECT_LT(at("Tessarin: shutdown complete"), static_cast<long>(lines.size()));
}

// The generator ends each test name with the signal, as in
// Signals/DaemonSignalTest.StartsAndShutsDownInOrder/SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, DaemonSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

using DaemonFrameTest = DaemonFixture;

TEST_F(DaemonFrameTest, ServesTheBusTheAppAndItsDatabaseUntilStopped)
{
    ASSERT_TRUE(daemon.start());
    EXPECT_TRUE(daemon.waitForLine("MQTT client: connected to broker"));
    EXPECT_TRUE(broker.waitForLog("New client connected from 127.0.0.1"));
    AppClient app;
    EXPECT_TRUE(app.connect());
    app.close();

    EXPECT_EQ(daemon.stop(), 0);
    // Opened only after stop(), so the count covers the tables that outlast the run.
    SqliteFile database(daemon.databasePath());
    ASSERT_TRUE(database.isOpen());
    EXPECT_NE(database.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "0");
}

// Whether this process holds a lock on the port's lock file, as the kernel's lock table says:
// other checkouts may take the lock at any moment, so its being free proves nothing.
bool thisProcessLocksThePort()
{
    struct stat file {};
    if (stat(PortLock::path().c_str(), &file) != 0)
        return false;
    // The delimiters make the match whole: inode 567 gives ":567 ", which is not found in
    // "08:01:5678 ".
    std::string inode = ":" + std::to_string(file.st_ino) + " ";
    std::string pid = " " + std::to_string(getpid()) + " ";
    // An unreadable table counts as empty, so the result is then false.
    std::istringstream locks(readFile("/proc/locks").value_or(""));
    auto has = [](const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; };
    for (std::string line; std::getline(locks, line);)
        if (has(line, "FLOCK") && !has(line, "->") && has(line, pid) && has(line, inode)) // "->": a waiter
            return true;
    return false;
}

using DaemonHarnessTest = DaemonFixture;

TEST_F(DaemonHarnessTest, HoldsThePortLockWhileTheDaemonRuns)
{
    ASSERT_TRUE(daemon.start());
    EXPECT_TRUE(thisProcessLocksThePort());
    EXPECT_FALSE(PortLock::isFree());
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(thisProcessLocksThePort());
}

TEST_F(DaemonHarnessTest, RestartsOnTheSameRootAndKeepsEarlierLines)
{
    ASSERT_TRUE(daemon.seed(HL::Paths::syncOnStartupMarker(), ""));
    EXPECT_TRUE(std::filesystem::exists(daemon.root() / "var/lib/hollant/tessarin/sync-on-startup"));
    for (int run = 0; run < 2; ++run) {
        // Taken before the start, so that the second wait cannot be met by the first run's line.
        size_t from = daemon.lineCount();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting...", kWait, from));
        EXPECT_EQ(daemon.stop(), 0);
    }
    // Two in total shows that the restart kept the first run's line.
    EXPECT_EQ(daemon.countLines("Tessarin: starting..."), 2u);
}

} // namespace
} // namespace e2e
