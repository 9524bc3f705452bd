// A start whose load meets damage looks at the file again on a connection of its own.
#include "data/database.h"
#include "data/database/SQLStatement.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "tests/migration/MigrationFixture.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdint>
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

    // The text `from` in the page, where it must be, made `to`, of the same length.
    void renameInPage(int page, const std::string& from, const std::string& to) const
    {
        std::fstream file(HL::Paths::database(), std::ios::binary | std::ios::in | std::ios::out);
        std::string bytes(pageBytes, '\0');
        file.seekg((page - 1) * pageBytes);
        ASSERT_TRUE(file.read(bytes.data(), pageBytes).good());
        const std::size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from << " is not in page " << page;
        file.seekp((page - 1) * pageBytes + std::streamoff(at));
        file.write(to.data(), std::streamsize(to.size()));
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

// A room's row of client data changed in its table's page alone, where its index still holds what
// it held: the start's look at the pages finds the file sound, and the room's delete meets the
// damage. The second look after it reads the indexes too, and takes the file for damaged, instead
// of refusing that delete for good without a word to the app.
TEST_F(DataStorageDamageTest, DamageOnlyTheIndexesShowIsFoundOnceAStatementMeetsIt)
{
    int64_t room = 0;
    int rootPage = 0;
    {
        Database file(HL::Paths::database());
        room = std::stoll(MigrationTesting::rows(file, "SELECT MIN(roomId) FROM room;").at(0));
        ASSERT_TRUE(file.exec("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (" +
                              std::to_string(room) + ", 'probeName', 'probeValue');"));
        const auto root = MigrationTesting::rows(file, "SELECT rootpage FROM sqlite_master WHERE name = 'clientroomdata';");
        ASSERT_EQ(root.size(), 1u);
        rootPage = std::stoi(root[0]);
    }
    ASSERT_NO_FATAL_FAILURE(renameInPage(rootPage, "probeName", "probeNbme"));

    testing::internal::CaptureStdout();
    DataStorage storage(eventHub);
    EXPECT_EQ(storage.loadAtStart(), DataStorage::StartRead::whole);
    EXPECT_EQ(storage.damagedFile(), nullptr);
    const std::uint64_t reports = storage.getDatabase()->damageReports();
    EXPECT_FALSE(storage.removeRoom(room, nullptr));
    EXPECT_GT(storage.getDatabase()->damageReports(), reports);
    storage.lookForDamage();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(storage.damagedFile(), nullptr) << log;
    EXPECT_TRUE(storage.homeRunsFromMemory());
    EXPECT_TRUE(storage.getRoom(room)) << "the home in memory goes on";
}

} // namespace
