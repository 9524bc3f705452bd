/*
 * Migrates a database and checks the schema it ends up with, once by behaviour and once by text.
 * Each test starts from a migrated database with linked rows added on top. The table-driven test
 * runs one statement at a time inside a savepoint, so that its cases stay independent, and the id
 * test deletes rows and looks at the ids that follow. The last test turns the catalogue into text
 * and compares it with a stored file, leaving the built text on disk when the two differ.
 */
#include "tests/migration/MigrationFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace MigrationTesting;
using Strings = std::vector<std::string>;

// What the keys of a new database do when a parent row goes or a row breaks a rule.
class SchemaTest : public MigrationTest {
protected:
    void SetUp() override
    {
        db = open("storage.sqlite");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Migration::migrate(*db));
        testing::internal::GetCapturedStdout();
        // Parents go in before their children, so that each key finds its row. Rows used but not
        // inserted here, such as room 2 and the mode 'sleep', come from the migration. The last
        // insert counts on the service row above it having received id 1.
        exec(*db, "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (1, 2, 'flat');"
                  "UPDATE room SET areaId = 1 WHERE roomId = 2;"
                  "INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime,"
                  " updateTime, roomId) VALUES (1, 1, '5', 't', '{}', 0, 0, 1);"
                  "INSERT INTO device (deviceId, model, funct, roomId, thingId) VALUES (1, 'vesk', 'lighting', 1, 1);"
                  "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES (1, 'p', 'v');"
                  "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (1, 'name', '\"x\"');"
                  "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (1, 'power', 'true');"
                  "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (1, 'hNumber', 'H1');"
                  "INSERT INTO macro (macroId) VALUES (9);"
                  "INSERT INTO timer (enabled, modeName, macroId) VALUES (1, 'sleep', 9);"
                  "INSERT INTO DeviceStateService (deviceId, serviceAddr, serviceName) VALUES (1, '/a', 'out_bin_switch');"
                  "INSERT INTO DeviceStateAttribute (deviceStateServiceId, attributeName, deviceStateStrategyId)"
                  " VALUES (1, 'binary', 0);");
    }

    std::unique_ptr<Database> db;
};

TEST_F(SchemaTest, KeysCascadeDetachOrRefuse)
{
    // The check runs after the action, whether that was allowed or refused; for a refused one it
    // shows that the rows are still there.
    struct Case {
        const char* action;
        bool allowed;
        const char* check;
        Strings expected;
    };
    // NULL is turned into 'n' because joining text with NULL would make the whole result NULL. For
    // the first case, \"000nn\" reads: no properties, client data or macro data left for room 1,
    // while the device and the Thing remain with their roomId cleared. Deleting the device must
    // also empty DeviceStateAttribute, which hangs on it only through DeviceStateService.
    const Case cases[] = {
        {"DELETE FROM room WHERE roomId = 1;", true,
         "SELECT (SELECT count(*) FROM roomproperty WHERE roomId = 1) || (SELECT count(*) FROM clientroomdata)"
         " || (SELECT count(*) FROM macroroomdata WHERE roomId = 1) || ifnull((SELECT roomId FROM device), 'n')"
         " || ifnull((SELECT roomId FROM Thing), 'n');",
         {"000nn"}},
        {"DELETE FROM Area;", true, "SELECT count(*) || ifnull((SELECT areaId FROM room WHERE roomId = 2), 'n')"
                                    " FROM AreaProperty;", {"0n"}},
        {"DELETE FROM macro WHERE macroId = 3;", false, "SELECT count(*) FROM macro;", {"5"}},
        {"DELETE FROM housemode WHERE modeName = 'sleep';", true, "SELECT ifnull(modeName, 'n') FROM timer;", {"n"}},
        {"INSERT INTO timer (macroId) VALUES (9);", false, "SELECT count(*) FROM timer;", {"1"}},
        {"DELETE FROM AreaType WHERE areaTypeId = 2;", false, "SELECT count(*) FROM AreaType;", {"3"}},
        {"DELETE FROM DeviceStateStrategy WHERE deviceStateStrategyId = 0;", false,
         "SELECT count(*) FROM DeviceStateStrategy;", {"4"}},
        {"DELETE FROM device;", true,
         "SELECT (SELECT count(*) FROM deviceproperty) || (SELECT count(*) FROM DeviceStateAttribute);", {"00"}},
        {"DELETE FROM Thing;", true, "SELECT ifnull(thingId, 'n') FROM device;", {"n"}},
        {"UPDATE functionality SET name = 'light' WHERE name = 'lighting';", true, "SELECT funct FROM device;",
         {"light"}},
        {"DELETE FROM macro WHERE macroId = 9;", true, "SELECT count(*) FROM timer;", {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        exec(*db, "SAVEPOINT probe;");
        testing::internal::CaptureStdout();
        // A non-fatal check, so a wrong result still reaches the rollback below and the remaining
        // cases run.
        EXPECT_EQ(db->runStatement(c.action), c.allowed);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rows(*db, c.check), c.expected);
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
        // Later cases need this: the device deleted in one is read again in another.
        exec(*db, "ROLLBACK TO probe; RELEASE probe;");
    }
}

TEST_F(SchemaTest, DeletedIdsAreNotHandedOutAgain)
{
    // Both tables are emptied before the insert. A plain SQLite rowid would then start again at 1,
    // so an id of 2 shows that the used one is remembered.
    exec(*db, "DELETE FROM device; INSERT INTO device (model) VALUES ('next');"
              "DELETE FROM Thing; INSERT INTO Thing (adapterId, address, inclusionTopic, inclusionReport,"
              " inclusionTime, updateTime) VALUES (1, '6', 't', '{}', 0, 0);");
    EXPECT_EQ(rows(*db, "SELECT deviceId FROM device;"), Strings{"2"});
    EXPECT_EQ(rows(*db, "SELECT thingId FROM Thing;"), Strings{"2"});
}

// The schema a new database gets, written down in tests/migration/schema.sql so that the tables
// can be read in one place: what sqlite_master holds after the whole chain, each table followed
// by its indexes and triggers, and the version they belong to. A migration that changes the
// schema changes that file in the same commit. To write it anew, run this test
// (ctest -R SchemaTest): on a difference it leaves what the chain built in schema.sql.new in its
// working folder (build/<build>/tests/migration/); read the difference, then copy that file over
// tests/migration/schema.sql.
std::string writtenSchema(Database& db)
{
    std::string schema = "-- The schema of a newly migrated database, as sqlite_master holds it; compared by\n"
                         "-- tests/migration/SchemaTest.cpp, which says how to write this file anew.\n";
    // With the version in the text, a migration that raises only the version also changes the
    // result.
    schema += "PRAGMA user_version = " + std::to_string(db.userVersion()) + ";\n";
    // Indexes that SQLite makes for constraints have no sql, and its internal tables are left out
    // by name. The comparison type <> 'table' is 0 for a table and 1 for the rest, which puts each
    // table first. Sorting by name keeps the text independent of the order in which migrations
    // created things.
    for (const std::string& statement :
         rows(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'"
                  " ORDER BY tbl_name COLLATE NOCASE, type <> 'table', name COLLATE NOCASE;"))
        schema += "\n" + statement + ";\n";
    return schema;
}

TEST_F(SchemaTest, IsTheWrittenSchema)
{
    const std::string golden = fileBytes(HL_SCHEMA_FILE);
    const std::string built = writtenSchema(*db);
    if (built == golden) return;
    const std::filesystem::path fresh = std::filesystem::absolute("schema.sql.new");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // failure names it. Binary mode keeps the line ends as built.
    std::ofstream(fresh, std::ios::binary) << built;
    // A closing newline adds no empty last entry: \"a\\nb\\n\" splits into a and b.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> split;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) split.push_back(line);
        return split;
    };
    // The stored text is passed first, which is what gives its lines the minus sign.
    ADD_FAILURE() << "The migrations build another schema than the one written down in " << HL_SCHEMA_FILE
                  << " (- written, + built):\n"
                  << testing::internal::edit_distance::CreateUnifiedDiff(lines(golden), lines(built))
                  << "If the change is meant, take it into the file in the same commit:\n    cp " << fresh.string()
                  << " " << HL_SCHEMA_FILE;
}

} // namespace
