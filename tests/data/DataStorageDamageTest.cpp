// A start whose load meets damage looks at the file again on a connection of its own.
#include "data/database.h"
#include "data/database/SQLStatement.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "tests/migration/MigrationFixture.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::streamoff pageBytes = 1024;

class DataStorageDamageTest : public testing::Test {
protected:
    void SetUp() override
    {
        scratchRootPath();
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        std::filesystem::remove(HL::Paths::database());
        {
            DataStorage create(eventHub);
        }
        Database file(HL::Paths::database());
        const auto root = MigrationTesting::rows(file, "SELECT rootpage FROM sqlite_master WHERE name = 'room';");
        ASSERT_EQ(root.size(), 1u);
        roomRootPage = std::stoi(root[0]);
    }

    void overwriteRoomPage() const
    {
        std::fstream file(HL::Paths::database(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp((roomRootPage - 1) * pageBytes);
        const std::string filled(pageBytes, char(0x5a));
        file.write(filled.data(), pageBytes);
        ASSERT_TRUE(file.flush().good());
    }

    EventHub eventHub;
    int roomRootPage = 0;
};

// A statement still prepared keeps the live connection from closing: the check must not read the
// file locked by it and take the damage for a failed read, which would end every start for good.
TEST_F(DataStorageDamageTest, AConnectionThatCannotCloseDoesNotHideTheDamage)
{
    ASSERT_NO_FATAL_FAILURE(overwriteRoomPage());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DataStorage storage(eventHub);
    // Once written (as a migration step writes), the connection holds the file's lock until it
    // closes or lets go of it.
    ASSERT_TRUE(storage.getDatabase()->exec("PRAGMA user_version = 21;"));
    const SQLStatement held(*storage.getDatabase(), "SELECT 1;");
    ASSERT_TRUE(held.isValid());
    const DataStorage::StartRead read = storage.loadAtStart();
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, DataStorage::StartRead::damaged) << errors;
    EXPECT_NE(storage.damagedFile(), nullptr);
}

} // namespace
