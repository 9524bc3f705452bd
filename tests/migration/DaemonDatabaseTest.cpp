/*
 * Starts the daemon and judges its database handling from outside, by its log lines, its exit code
 * and the SQLite file it leaves. Each test stops the daemon before looking at the result, so it
 * sees what a finished run left behind. One test starts the daemon twice on the same file; the
 * other seeds a file one version above the current 21.
 */
#include "harness/Harness.h"
#include "harness/SqliteFile.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using DaemonDatabaseTest = e2e::DaemonFixture;

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first start creates the home's file at the current version and keeps a copy at
// version 7; the next start finds nothing to do.
TEST_F(DaemonDatabaseTest, FirstStartCreatesTheFileAndTheNextLeavesIt)
{
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
    EXPECT_TRUE(daemon.waitForLine("DataStorage: Adding inclusion topic and inclusion time... Done."));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.countLines("DataStorage: Making backup... Done."), 1u);
    {
        e2e::SqliteFile file(daemon.databasePath());
        EXPECT_EQ(file.scalar("PRAGMA user_version;"), "21");
        EXPECT_EQ(file.scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(file.scalar("SELECT group_concat(modeName) FROM housemode;"), "away,home,sleep,vacation");
        e2e::SqliteFile backup(daemon.hostPath(HL::Paths::migrationBackup()));
        EXPECT_EQ(backup.scalar("PRAGMA user_version;"), "7");
    }

    // The search for the second starting line begins here, because the first run has already
    // logged the same text.
    const size_t from = daemon.lineCount();
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("Tessarin: starting...", e2e::kWait, from));
    EXPECT_EQ(daemon.stop(), 0);
    // The count covers both runs, so 1 means the second start created no tables.
    EXPECT_EQ(daemon.countLines("DataStorage: Creating tables and default rooms... Done."), 1u);
}

// A file from a newer daemon is refused and left exactly as it was; the daemon still runs.
TEST_F(DaemonDatabaseTest, FileOfANewerVersionIsLeftUntouched)
{
    {
        e2e::SqliteFile seeded(daemon.databasePath(), true);
        ASSERT_TRUE(seeded.exec("CREATE TABLE future (v TEXT); INSERT INTO future VALUES ('kept');"
                                "PRAGMA user_version = 22;"));
    }
    // Read once the seeding connection has gone out of scope and before the daemon starts, so any
    // byte changed by the daemon shows in the last comparison.
    const std::string before = fileBytes(daemon.databasePath());
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.stop(), 0);
    const auto errors = daemon.errorLines();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "DataStorage: user_version too new."), errors.end());
    EXPECT_EQ(fileBytes(daemon.databasePath()), before);
}

} // namespace
