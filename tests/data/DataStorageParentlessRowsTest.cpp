// A file an earlier build wrote with its foreign keys off holds rows whose parent is gone: the
// start makes them what the parent's delete would have made of them, before the home is read.
#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "tests/migration/MigrationFixture.h"
#include "tests/support/FailingVfs.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Room 300 with a property, its client data and a scene's setting of it; macro 900 with a timer,
// whose client data goes only once the timer has; area 77 with a property and room 301 in it
// (kept, its area set null): seven rows, one a grandchild of the macro.
constexpr const char* parentsGoneScript =
    "PRAGMA foreign_keys = OFF;"
    "INSERT INTO room (roomId, roomType) VALUES (300, 'kitchen');"
    "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES (300, 'heating', '21');"
    "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (300, 'name', '\"Gone\"');"
    "INSERT INTO macro (macroId) VALUES (900);"
    "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES (900, 300, '{}');"
    "INSERT INTO timer (timerId, enabled, time, macroId) VALUES (901, 1, '2030-01-01T00:00:00', 900);"
    "INSERT INTO clienttimerdata (timerId, dataName, dataValue) VALUES (901, 'name', '\"Late\"');"
    "INSERT INTO Area (areaId, areaTypeId, areaName) SELECT 77, min(areaTypeId), 'Gone' FROM AreaType;"
    "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (77, 'hNumber', 'H1');"
    "INSERT INTO room (roomId, roomType, areaId) VALUES (301, 'bed', 77);"
    "DELETE FROM room WHERE roomId = 300;"
    "DELETE FROM macro WHERE macroId = 900;"
    "DELETE FROM Area WHERE areaId = 77;";

// Each broken key: the macro's setting of the room has lost both its parents.
constexpr std::size_t brokenAtFirst = 7;
constexpr const char* mendedLine = "DataStorage: removed 7 rows whose parent was gone";
constexpr const char* anyMendLine = "rows whose parent was gone";

std::string fileBytes()
{
    std::ifstream file(HL::Paths::database(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DataStorageParentlessRowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        scratchRootPath();
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        std::filesystem::remove(HL::Paths::database());
        testing::internal::CaptureStdout();
        {
            DataStorage create(eventHub);
        }
        testing::internal::GetCapturedStdout();
        Database file(HL::Paths::database());
        ASSERT_TRUE(file.exec(parentsGoneScript));
    }

    // What the start's load found, with what it logged.
    DataStorage::StartRead start(std::string& log)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        DataStorage::StartRead read;
        {
            DataStorage storage(eventHub);
            read = storage.loadAtStart();
        }
        log = testing::internal::GetCapturedStdout();
        log += testing::internal::GetCapturedStderr();
        return read;
    }

    static std::vector<std::string> brokenKeys()
    {
        Database file(HL::Paths::database());
        return MigrationTesting::rows(file, "PRAGMA foreign_key_check;");
    }

    FailingVfs vfs;
    EventHub eventHub;
};

TEST_F(DataStorageParentlessRowsTest, TheStartMakesThemWhatTheDeleteWouldHaveMade)
{
    ASSERT_EQ(brokenKeys().size(), brokenAtFirst);
    std::string log;
    EXPECT_EQ(start(log), DataStorage::StartRead::whole) << log;
    EXPECT_NE(log.find(mendedLine), std::string::npos) << log;
    EXPECT_EQ(brokenKeys(), std::vector<std::string>{});
    Database file(HL::Paths::database());
    EXPECT_EQ(MigrationTesting::rows(file, "SELECT roomId, areaId FROM room WHERE roomId = 301;"),
              std::vector<std::string>{"301|<null>"});
    EXPECT_EQ(MigrationTesting::rows(file, "SELECT count(*) FROM timer WHERE timerId = 901;"),
              std::vector<std::string>{"0"});
}

// A sound file is only read: no line, and its bytes stay as they were.
TEST_F(DataStorageParentlessRowsTest, ASoundFileIsLeftAsItIs)
{
    std::string log;
    ASSERT_EQ(start(log), DataStorage::StartRead::whole) << log;
    const std::string before = fileBytes();
    EXPECT_EQ(start(log), DataStorage::StartRead::whole) << log;
    EXPECT_EQ(log.find(anyMendLine), std::string::npos) << log;
    EXPECT_TRUE(fileBytes() == before) << "the start wrote the file";
}

// The storage refusing the mend's write ends the start as a failed read does, the file as it was:
// the next start, on storage that takes it, mends it whole.
TEST_F(DataStorageParentlessRowsTest, AMendTheStorageRefusesEndsTheStart)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DataStorage::StartRead read;
    {
        DataStorage storage(eventHub);
        vfs.failWritesFrom(1);
        read = storage.loadAtStart();
        vfs.heal();
    }
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, DataStorage::StartRead::unread) << log;
    EXPECT_EQ(brokenKeys().size(), brokenAtFirst);
    std::string again;
    EXPECT_EQ(start(again), DataStorage::StartRead::whole) << again;
    EXPECT_NE(again.find(mendedLine), std::string::npos) << again;
    EXPECT_EQ(brokenKeys(), std::vector<std::string>{});
}

} // namespace
