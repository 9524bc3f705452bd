// The second look at a file SQLite found wrong: only SQLite's word on the content counts as
// damage, and a file that cannot be read now is no damaged one.
#include "data/database.h"
#include "data/database/FileCheck.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr std::size_t checkedPageBytes = 1024;

class FileCheckTest : public testing::Test {
protected:
    void SetUp() override { makeHome(); }

    // A small home of its own, made anew.
    void makeHome()
    {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        Database made(path);
        ASSERT_TRUE(made.exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(made.exec("CREATE TABLE room (id INTEGER PRIMARY KEY, name TEXT);"
                              "INSERT INTO room (name) VALUES ('kitchen'), ('hall');"));
    }

    // The bytes of the file with `bytes` written at `offset`.
    void overwrite(std::size_t offset, const std::string& bytes)
    {
        std::string content = scratch.read("home.sqlite").value_or("");
        ASSERT_GE(content.size(), offset + bytes.size());
        content.replace(offset, bytes.size(), bytes);
        ASSERT_TRUE(scratch.write("home.sqlite", content));
    }

    ScratchFolder scratch;
    const std::string path = scratch.file("home.sqlite");
};

TEST_F(FileCheckTest, ASoundFileIsSound)
{
    const FileCheck check = checkFile(path, FileCheck::Depth::structure);
    EXPECT_EQ(check.finding, FileCheck::Finding::sound);
    EXPECT_EQ(check.said, "ok");
}

TEST_F(FileCheckTest, ContentSQLiteFindsWrongIsDamage)
{
    struct Case {
        const char* name;
        std::size_t offset;
        std::string bytes;
        const char* said;
    };
    // The second page is the room table's root. The check names the first fault it finds, or
    // stops at the header.
    const Case cases[] = {
        {"a header that is no database's", 0, "no database", "file is not a database"},
        {"the table's root page overwritten", checkedPageBytes, std::string(checkedPageBytes, 'Z'),
         "*** in database main ***\nPage 2: btreeInitPage() returns error code 11"},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        ASSERT_NO_FATAL_FAILURE(makeHome());
        ASSERT_NO_FATAL_FAILURE(overwrite(given.offset, given.bytes));
        const FileCheck check = checkFile(path, FileCheck::Depth::structure);
        EXPECT_EQ(check.finding, FileCheck::Finding::damaged);
        EXPECT_EQ(check.said, given.said);

        // The connection that met the damage counts it apart from its other storage failures.
        Database live(path);
        EXPECT_FALSE(live.exec("SELECT name FROM room;"));
        EXPECT_EQ(live.damageReports(), 1u);
        EXPECT_EQ(live.storageFailures(), 1u);
        EXPECT_EQ(live.openFailure(), nullptr);
    }
}

// A row whose index entry holds what the row held before (its name changed in the table's page
// alone): the structure is sound, but a statement that deletes the row meets the damage, and a
// look at the indexes finds it.
TEST_F(FileCheckTest, ARowItsIndexDoesNotHoldIsFoundByTheLookAtTheIndexes)
{
    {
        Database indexed(path);
        ASSERT_TRUE(indexed.exec("CREATE UNIQUE INDEX roomName ON room (name);"));
    }
    const std::string content = scratch.read("home.sqlite").value_or("");
    const std::size_t name = content.find("kitchen", checkedPageBytes);
    ASSERT_LT(name, 2 * checkedPageBytes) << "the name is not in the table's page";
    ASSERT_NO_FATAL_FAILURE(overwrite(name, "kitchXn"));

    EXPECT_EQ(checkFile(path, FileCheck::Depth::structure).finding, FileCheck::Finding::sound);
    const FileCheck check = checkFile(path, FileCheck::Depth::indexes);
    EXPECT_EQ(check.finding, FileCheck::Finding::damaged);
    EXPECT_NE(check.said.find("missing from index roomName"), std::string::npos) << check.said;

    testing::internal::CaptureStdout();
    Database live(path);
    EXPECT_FALSE(live.exec("DELETE FROM room WHERE id = 1;"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(live.damageReports(), 1u);
}

TEST_F(FileCheckTest, AFileThatCannotBeReadNowIsNoDamagedOne)
{
    // Another connection holds the file: the check cannot read it, whatever it holds.
    Database holder(path);
    ASSERT_TRUE(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"));
    FileCheck check = checkFile(path, FileCheck::Depth::structure);
    EXPECT_EQ(check.finding, FileCheck::Finding::unreadable);
    EXPECT_EQ(check.said, "database is locked");

    check = checkFile(scratch.file("missing/home.sqlite"), FileCheck::Depth::structure);
    EXPECT_EQ(check.finding, FileCheck::Finding::unreadable);
    EXPECT_EQ(check.said, "unable to open database file");
    testing::internal::CaptureStdout();
    const Database unopened(scratch.file("missing/home.sqlite"));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(unopened.openFailure(), "unable to open database file");
    EXPECT_EQ(unopened.damageReports(), 0u);
}

} // namespace
