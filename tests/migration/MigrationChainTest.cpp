/*
 * Runs the migration chain in process on scratch databases and checks the chain's own behaviour:
 * its progress and error lines, the version it reaches, the backup at version 7, and what remains
 * after a refusal or a failing step. The fixture's atVersion builds a database with the chain's
 * own steps, and its migrate runs the rest and fills output and errors, which hold only the latest
 * run. The backup path is shared by the tests, so those that depend on it set its state first. The
 * last tests check two helpers of the steps directly, foreignLessExec and forEachRow.
 */
#include "data/database/Transaction.h"
#include "migration/ForeignLessExec.h"
#include "migration/RowLoop.h"
#include "tests/migration/MigrationFixture.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace MigrationTesting;
using Strings = std::vector<std::string>;

// The complete output of a run from an empty file, in order: seven steps up to version 7, the
// backup, then thirteen steps up to 21. Thirteen steps cover fourteen versions because 8, which
// the chain refuses as a starting point, is passed over.
const char* const ALL_STEPS =
    "DataStorage: Creating tables and default rooms... Done.\n"
    "DataStorage: Creating new tables and migrating data... Done.\n"
    "DataStorage: Adding new functionality 'input'... Done.\n"
    "DataStorage: Adding default triggers and extending timers... Done.\n"
    "DataStorage: Migrating action object from room to device... Done.\n"
    "DataStorage: Compacting timers and fixing client data... Done.\n"
    "DataStorage: Clearing stale leakage and smoke state... Done.\n"
    "DataStorage: Making backup... Done.\n"
    "DataStorage: Migrating to VESK... Done.\n"
    "DataStorage: Adding support for areas... Done.\n"
    "DataStorage: Adding area type 'sdu' and client objects for area and hub... Done.\n"
    "DataStorage: Removing room types from persistant storage... Done.\n"
    "DataStorage: Adding Area props... Done.\n"
    "DataStorage: Adding name and room for Thing + name for Device... Done.\n"
    "DataStorage: Adding tables for device states... Done.\n"
    "DataStorage: Adjusting functionalities for device types... Done.\n"
    "DataStorage: Adding device state clear timestamp... Done.\n"
    "DataStorage: Adding service device restore enabled/disabled... Done.\n"
    "DataStorage: Adding main sensor for rooms and things... Done.\n"
    "DataStorage: Adding storage strategy... Done.\n"
    "DataStorage: Adding inclusion topic and inclusion time... Done.\n";

TEST_F(MigrationTest, EmptyDatabaseIsCreatedWithTheDefaultRowsAndABackupAtVersion7)
{
    auto db = open("storage.sqlite");
    ASSERT_TRUE(migrate(*db));
    EXPECT_EQ(output, ALL_STEPS);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(db->userVersion(), 21);

    // Ordering by rowid shows the order of insertion, so this also fixes where the later
    // functionalities stand among the first ones.
    EXPECT_EQ(rows(*db, "SELECT name FROM functionality ORDER BY rowid;"),
              (Strings{"appliance", "heating", "lighting", "security", "shading", "input", "siren", "gasValve",
                       "waterValve", "other"}));
    EXPECT_EQ(rows(*db, "SELECT macroId FROM macro;"), (Strings{"1", "2", "3", "4"}));
    EXPECT_EQ(rows(*db, "SELECT modeName, macroId FROM housemode ORDER BY macroId;"),
              (Strings{"home|1", "away|2", "sleep|3", "vacation|4"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM room;"),
              (Strings{"1|living|0|<null>", "2|kitchen|0|<null>", "3|bath|0|<null>", "4|bed|0|<null>",
                       "5|entrance|0|<null>"}));
    EXPECT_EQ(rows(*db, "SELECT roomId, propertyName, propertyValue FROM roomproperty;"),
              (Strings{"4|motionLight.sleep.enabled|false"}));
    // DISTINCT folds equal texts, so a single JSON text beside the count 5 proves that all five
    // rooms hold the same value for that macro. Four macros with five rooms each make the 20 rows
    // expected in the backup below.
    EXPECT_EQ(rows(*db, "SELECT macroId, count(*), group_concat(DISTINCT setJSON) FROM macroroomdata GROUP BY macroId;"),
              (Strings{"1|5|{\"heating\":{\"desired\":23.0}}", "2|5|{\"heating\":{\"desired\":19.0}}",
                       "3|5|{\"heating\":{\"desired\":19.0}}", "4|5|{\"heating\":{\"desired\":8.0}}"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM setting;"), (Strings{"houseMode|home"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM Service;"), (Strings{"fireAlarm|1|<null>"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM AreaType;"), (Strings{"1|common", "2|residential", "3|sdu"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM DeviceStateStrategy;"),
              (Strings{"0|single", "1|aggregate", "2|split", "3|skip"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM TechnologyAdapter;"), (Strings{"1|zwave-ad"}));
    for (const char* empty : {"device", "Thing", "timer", "shortcut", "deviceproperty", "macrodevicedata",
                              "clientroomdata", "backup_deviceproperty", "Area", "ServiceProperty"}) {
        EXPECT_EQ(rows(*db, std::string("SELECT count(*) FROM ") + empty + ";"), Strings{"0"}) << empty;
    }
    // SQLite returns one row for each violation, so the empty list means that every reference
    // resolves.
    EXPECT_EQ(rows(*db, "PRAGMA foreign_key_check;"), Strings{});

    // The copy must show version 7 although the run went on to 21, which proves it was taken
    // between the steps and not at the end.
    Database backup(HL::Paths::migrationBackup());
    EXPECT_EQ(backup.userVersion(), 7);
    EXPECT_EQ(rows(backup, "SELECT count(*) FROM macroroomdata;"), Strings{"20"});
}

// A database created by the run holds no home: an earlier backup stays as it is, while a
// home that passes version 7 is copied over it.
TEST_F(MigrationTest, OnlyAHomeReplacesAnEarlierBackup)
{
    // This text is no database, so any copy written over it would change the bytes compared below.
    const std::string earlier = "an earlier home";
    std::filesystem::create_directories(HL::Paths::backupFolder());
    std::ofstream(HL::Paths::migrationBackup(), std::ios::binary | std::ios::trunc) << earlier;
    auto created = open("created.sqlite");
    ASSERT_TRUE(migrate(*created));
    // The backup line is printed with "Done." here too, although the earlier copy is kept; the
    // output alone does not tell whether a file was written.
    EXPECT_EQ(output, ALL_STEPS);
    EXPECT_EQ(fileBytes(HL::Paths::migrationBackup()), earlier);

    // What counts is the version at which the run under test begins: this one starts at 7, while
    // the run above started from an empty file.
    auto home = atVersion(7);
    ASSERT_TRUE(migrate(*home));
    Database backup(HL::Paths::migrationBackup());
    EXPECT_EQ(backup.userVersion(), 7);
}

TEST_F(MigrationTest, CurrentVersionIsLeftAsItIs)
{
    auto db = atVersion(21);
    ASSERT_TRUE(migrate(*db));
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "");
}

// Refused versions write one line to standard error and leave the file as it was.
TEST_F(MigrationTest, RefusedVersionsLeaveTheFileUntouched)
{
    struct Case {
        int version;
        const char* error;
    };
    // 8 lies below the current version and is still refused, while 22 is the first version above
    // it; each has its own message.
    for (const Case& c : {Case{8, "Error: migration of pre-release VESK is not supported\n"},
                          Case{22, "DataStorage: user_version too new.\n"}}) {
        SCOPED_TRACE(c.version);
        const std::string name = "refused" + std::to_string(c.version) + ".sqlite";
        {
            auto db = open(name);
            exec(*db, "CREATE TABLE x (v); PRAGMA user_version = " + std::to_string(c.version) + ";");
        }
        // The inner scopes close the connection before each read of the bytes. Opening runs the
        // open-time script, which the seeding pass has already applied, so the second pass must
        // add nothing to the file.
        const std::string before = fileBytes(scratch.file(name));
        {
            auto db = open(name);
            EXPECT_FALSE(migrate(*db));
            EXPECT_EQ(output, "");
            EXPECT_EQ(errors, c.error);
            EXPECT_EQ(db->userVersion(), c.version);
        }
        EXPECT_EQ(fileBytes(scratch.file(name)), before);
    }
}

TEST_F(MigrationTest, UnreadableVersionIsRefused)
{
    // SQLite can create a missing file but not a missing folder, so this connection has no
    // database from which a version could be read.
    Database closed(scratch.file("missing/storage.sqlite"));
    EXPECT_FALSE(migrate(closed));
    EXPECT_EQ(errors, "DataStorage: Unable to get user_version\n");
}

TEST_F(MigrationTest, LaterVersionsMakeNoBackup)
{
    std::filesystem::remove(HL::Paths::migrationBackup());
    auto db = atVersion(9);
    // Reaching version 9 leads past version 7 and may leave a copy, so the path is cleared again
    // just before the run under test.
    std::filesystem::remove(HL::Paths::migrationBackup());
    ASSERT_TRUE(migrate(*db));
    EXPECT_EQ(output.find("Making backup"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(HL::Paths::migrationBackup()));
}

TEST_F(MigrationTest, BackupFolderThatIsAFileStopsTheChainAtVersion7)
{
    std::filesystem::remove_all(HL::Paths::backupFolder());
    std::filesystem::create_directories(std::filesystem::path(HL::Paths::backupFolder()).parent_path());
    // A plain file takes the folder's name, so the folder cannot be created and the backup fails.
    // The chain must then stop before the steps after version 7, and it ends its progress line
    // without "Done.".
    std::ofstream(HL::Paths::backupFolder()) << "not a folder";
    auto db = atVersion(7);
    EXPECT_FALSE(migrate(*db));
    EXPECT_EQ(output, "DataStorage: Making backup... \n");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(db->userVersion(), 7);
    // Removed so that later tests can create the folder at this path again.
    std::filesystem::remove(HL::Paths::backupFolder());
}

// A failing step rolls back alone; the next run starts again at the same step. Its progress
// line stays whole, without "Done.", also when the step's error lines are written meanwhile.
TEST_F(MigrationTest, FailedStepKeepsTheVersionOfTheLastCompletedStep)
{
    struct Case {
        const char* failure;
        const char* setup;
    };
    // The first case plants a row for device 99, which does not exist, while foreign keys are off,
    // so only a check of the whole database finds it. The second occupies a table name that the
    // step needs, so one of its statements fails.
    const Case cases[] = {
        {"a foreign key check violation",
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (99, 'orphan', 'x');"
         "PRAGMA foreign_keys = ON;"},
        {"a failing statement, which logs its error", "CREATE TABLE new_device (v);"},
    };
    const std::string progressLine = "DataStorage: Adding inclusion topic and inclusion time... ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        auto db = atVersion(20, std::string(c.failure) + ".sqlite");
        exec(*db, c.setup);
        // The second run must fail in the same way, which shows that the first left nothing behind
        // that changes where or how the chain starts.
        for (int run = 0; run < 2; ++run) {
            EXPECT_FALSE(migrate(*db));
            ASSERT_FALSE(output.empty());
            EXPECT_EQ(output.back(), '\n');
            std::vector<std::string> lines;
            std::istringstream text(output);
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            // getline drops the newline but keeps the space after the dots, so the expected text
            // ends exactly where "Done." would follow.
            EXPECT_EQ(lines.back(), progressLine);
            // Error lines may come before the progress line, but none may hold a piece of it.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_EQ(lines[i].find("DataStorage"), std::string::npos) << lines[i];
            EXPECT_EQ(db->userVersion(), 20);
            EXPECT_EQ(rows(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'new_Thing';"), Strings{"0"});
            // The step runs with foreign keys off, and a failure must not leave the connection
            // that way.
            int enabled = 0;
            ASSERT_TRUE(db->foreignKeysEnabled(enabled));
            EXPECT_EQ(enabled, 1);
        }
    }
}

TEST_F(MigrationTest, ChainLeavesTheConnectionsSqlSettingsAsItFoundThem)
{
    auto db = open("storage.sqlite");
    int legacy = -1;
    // The value -1 changes nothing and only reports the current setting through the last argument.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, -1, &legacy);
    ASSERT_EQ(legacy, 0);
    // Switched off beforehand, so that a chain which turns the setting on for its scripts and does
    // not put it back is noticed.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    ASSERT_TRUE(migrate(*db));
    int quoted = -1;
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, -1, &legacy);
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DQS_DML, -1, &quoted);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(quoted, 0);
}

TEST_F(MigrationTest, ForeignLessExecRefusesToRunInsideATransaction)
{
    auto db = open("storage.sqlite");
    Transaction open(*db);
    ASSERT_TRUE(open.isActive());
    EXPECT_FALSE(Migration::foreignLessExec(*db, "CREATE TABLE x (v);"));
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM sqlite_master;"), Strings{"0"});
}

// A loop cut short by an SQLite error is no complete read, whatever its rows said.
TEST_F(MigrationTest, RowLoopCutShortByAnErrorFails)
{
    auto db = open("storage.sqlite");
    exec(*db, "CREATE TABLE n (v INTEGER); INSERT INTO n VALUES (1), (2), (3);");
    std::vector<std::int64_t> values;
    // The smallest 64-bit integer has no positive counterpart, so abs raises an overflow error on
    // the third row, after 1 and 2 have been delivered. It is written as a subtraction because its
    // digits alone would be read as a floating-point number.
    SQLStatement select(*db, "SELECT CASE WHEN v = 3 THEN abs(-9223372036854775807 - 1) ELSE v END FROM n;");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Migration::forEachRow(select, Migration::RowCallback(&values, &Migration::readInt64Column)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2}));

    // The same loop over a query that ends normally must succeed, so the failure above comes from
    // the error and not from reaching the last row.
    SQLStatement complete(*db, "SELECT v FROM n;");
    values.clear();
    EXPECT_TRUE(Migration::forEachRow(complete, Migration::RowCallback(&values, &Migration::readInt64Column)));
    EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 3}));
}

} // namespace
