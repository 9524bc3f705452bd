/*
 * Checks how named values of one owner are stored in SQLite and read back. A change first waits in
 * its StoredProperties object, where reads already find it, and reaches the table when the
 * database's deferred actions are flushed, by a direct call or by the callback service once the
 * fake clock has moved on. The tests therefore compare two views: the getters, which include
 * waiting changes, and plain SELECTs, which show what has really been written. The last two tests
 * build their own database, one to close it during process exit and one to make its file writes
 * fail.
 */
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The UNIQUE pair of owner and name lets INSERT OR REPLACE swap a value in place of adding a
// second row. The value columns are declared TEXT, yet SQLite keeps a blob in them as a blob, so
// typeof() can tell the two kinds apart.
const char* const PROPERTY_TABLES =
    "CREATE TABLE deviceproperty (devicePropertyId INTEGER NOT NULL PRIMARY KEY, deviceId INTEGER NOT NULL,"
    " propertyName TEXT NOT NULL, propertyValue TEXT NOT NULL, UNIQUE (deviceId, propertyName));"
    "CREATE TABLE roomproperty (roomPropertyId INTEGER NOT NULL PRIMARY KEY, roomId INTEGER NOT NULL,"
    " propertyName TEXT NOT NULL, propertyValue TEXT NOT NULL, UNIQUE (roomId, propertyName));"
    "CREATE TABLE AreaProperty (areaPropertyId INTEGER NOT NULL PRIMARY KEY, areaId INTEGER NOT NULL,"
    " propertyName TEXT NOT NULL, propertyValue TEXT NOT NULL, UNIQUE (areaId, propertyName));";

// SQLite calls this as a statement starts to run, with the context given at registration, here the
// fixture's counter. It looks at how the SQL text begins, so INSERT OR REPLACE counts as one
// write, while SELECT and transaction statements leave the counter alone.
int countWrites(unsigned, void* context, void* statement, void*)
{
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql.rfind("INSERT", 0) == 0 || sql.rfind("DELETE", 0) == 0) ++*static_cast<int*>(context);
    return 0;
}

class StoredPropertiesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests name absolute seconds such as 59 and 60, so each has to start from zero,
        // whatever the previous one left on the clock.
        FakeClock::setSeconds(0);
        ASSERT_TRUE(db->exec(PROPERTY_TABLES));
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, &countWrites, &writes);
    }

    // Puts a row into the table directly, bypassing the waiting changes, as if it had been saved
    // earlier. The texts are pasted into the SQL, so a name or value must not contain a single
    // quote. These inserts are counted in writes too.
    void store(const std::string& name, const std::string& value, std::int64_t owner = 7)
    {
        ASSERT_TRUE(db->runStatement("INSERT OR REPLACE INTO deviceproperty (deviceId, propertyName, propertyValue)"
                                     " VALUES (" + std::to_string(owner) + ", '" + name + "', '" + value + "');"));
    }

    // Returns the first column of each row. The default query covers the rows of every owner, so a
    // stray write for another id shows up as well, and it sorts them, so expectations are listed
    // in alphabetical order: "flag=..." before "int=...".
    std::vector<std::string> table(const char* sql = "SELECT propertyName || '=' || propertyValue || ':' ||"
                                                     " typeof(propertyValue) FROM deviceproperty ORDER BY 1;")
    {
        std::vector<std::string> result;
        SQLStatement select(*db, sql);
        while (select.next()) {
            std::string row;
            select.getText(0, row);
            result.push_back(row);
        }
        return result;
    }

    // Declared before the database, which holds a pointer to it: members are destroyed in reverse
    // order, so the service outlives the database.
    CallbackService callbacks{&FakeClock::now};
    std::shared_ptr<Database> db = std::make_shared<Database>(":memory:", &callbacks);
    StoredProperties properties{db, StoredProperties::Table::device, 7};
    int writes = 0;
};

// An absent name counts as an empty text, so the string read succeeds and clears its output. The
// number and bool reads fail and leave the caller's value as it was, which lets a default be set
// beforehand.
TEST_F(StoredPropertiesTest, AbsentNameReadsEmptyAndTypedReadsFail)
{
    EXPECT_EQ(properties.get("missing"), "");
    std::string text = "untouched";
    EXPECT_TRUE(properties.getString("missing", text));
    EXPECT_EQ(text, "");
    double number = 3.0;
    std::int32_t integer = 3;
    bool flag = true;
    std::vector<std::uint8_t> bytes{1};
    EXPECT_FALSE(properties.getDouble("missing", number));
    EXPECT_FALSE(properties.getInt("missing", integer));
    EXPECT_FALSE(properties.getBool("missing", flag));
    EXPECT_FALSE(properties.getBlob("missing", bytes));
    EXPECT_EQ(number, 3.0);
    EXPECT_EQ(integer, 3);
    EXPECT_TRUE(flag);
}

TEST_F(StoredPropertiesTest, TypedReadsOfStoredTexts)
{
    struct Case {
        const char* text;
        bool intOk;
        std::int32_t intValue;
        bool doubleOk;
        double doubleValue;
    };
    // Leading blanks are accepted, but anything after the number fails the read. A failed getInt
    // keeps the caller's -1, whereas a failed getDouble still hands over what it parsed: "1.5x"
    // gives 1.5 and "abc" gives 0. 2147483648 is one above the largest 32-bit integer, so it is
    // readable as a double alone.
    const Case cases[] = {
        {"12", true, 12, true, 12.0},
        {" 12", true, 12, true, 12.0},
        {"12 ", false, -1, false, 12.0},
        {"12x", false, -1, false, 12.0},
        {"1.5x", false, -1, false, 1.5},
        {"-2147483648", true, INT32_MIN, true, -2147483648.0},
        {"2147483648", false, -1, true, 2147483648.0},
        {"abc", false, -1, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        store("p", c.text);
        std::int32_t integer = -1;
        double number = -1.0;
        EXPECT_EQ(properties.getInt("p", integer), c.intOk);
        EXPECT_EQ(integer, c.intValue);
        EXPECT_EQ(properties.getDouble("p", number), c.doubleOk);
        EXPECT_EQ(number, c.doubleValue);
    }
}

TEST_F(StoredPropertiesTest, BoolMatchesItsWordsExactly)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    for (const Case& c : {Case{"true", true, true}, Case{"false", true, false}, Case{"True", false, true},
                          Case{"1", false, true}}) {
        SCOPED_TRACE(c.text);
        store("b", c.text);
        // Starts as true so that a failed read which wrote false would be noticed: "True" and "1"
        // must leave it unchanged.
        bool flag = true;
        EXPECT_EQ(properties.getBool("b", flag), c.ok);
        EXPECT_EQ(flag, c.value);
    }
    store("heatingPower", "off");
    bool power = true;
    EXPECT_TRUE(properties.getBool("heatingPower", power, "on", "off"));
    EXPECT_FALSE(power);
}

TEST_F(StoredPropertiesTest, NumbersAreWrittenInTheirStoredForm)
{
    properties.setDouble("tenth", 0.1);
    properties.setDouble("two", 2.0);
    properties.setInt("int", -42);
    properties.setBool("flag", false);
    db->deferredActions().flush();
    EXPECT_EQ(table(), (std::vector<std::string>{"flag=false:text", "int=-42:text", "tenth=0.10000000000000001:text",
                                                 "two=2:text"}));
}

// Every kind of number is stored as the C library prints it ("%.17g", "%d").
TEST_F(StoredPropertiesTest, EdgeNumbersAreStoredAsPrinted)
{
    // Compared as text, since NaN is unequal even to itself and -0.0 equals 0.0 as a number. The
    // reads come from the waiting change; nothing is flushed here.
    const double doubles[] = {-0.0, 0.1, -273.15, 1e21, 1e-5, 1e-7, 1e300, 5e-324, 1.7976931348623157e308,
                              123456789012345678.0, 21.3, std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    const std::int32_t ints[] = {0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    for (const double number : doubles) {
        properties.setDouble("p", number);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.17g", number);
        EXPECT_EQ(properties.get("p"), expected);
    }
    for (const std::int32_t number : ints) {
        properties.setInt("p", number);
        EXPECT_EQ(properties.get("p"), std::to_string(number));
    }
}

TEST_F(StoredPropertiesTest, RepeatedChangesOfANameCostOneWrite)
{
    properties.setInt("level", 1);
    properties.setInt("level", 2);
    properties.setInt("level", 3);
    // Cleared just before the flush, so the count covers that run alone.
    writes = 0;
    db->deferredActions().flush();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(table(), std::vector<std::string>{"level=3:text"});
}

// Reads see the writes still waiting for the flush; a pending removal hides the row.
TEST_F(StoredPropertiesTest, ReadsSeePendingChanges)
{
    store("kept", "old");
    store("removed", "old");
    store("emptied", "old");
    properties.set("kept", "new");
    // A removal and an empty text end alike: both read as empty at once, and the flush deletes
    // both rows. Until then the table still shows the three old values.
    properties.remove("removed");
    properties.set("emptied", "");
    EXPECT_EQ(properties.get("kept"), "new");
    EXPECT_EQ(properties.get("removed"), "");
    EXPECT_EQ(properties.get("emptied"), "");
    std::int32_t value = 5;
    EXPECT_FALSE(properties.getInt("removed", value));
    EXPECT_EQ(table(), (std::vector<std::string>{"emptied=old:text", "kept=old:text", "removed=old:text"}));
    db->deferredActions().flush();
    EXPECT_EQ(table(), std::vector<std::string>{"kept=new:text"});
}

TEST_F(StoredPropertiesTest, LastKindOfAPendingValueIsWritten)
{
    properties.set("color", "red");
    // The zero byte is deliberate: handled as text, the value would end after its first byte,
    // while a blob has to report all five.
    properties.setBlob("color", {1, 0, 2, 3, 4});
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(properties.getBlob("color", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 2, 3, 4}));
    db->deferredActions().flush();
    EXPECT_EQ(table("SELECT typeof(propertyValue) || ':' || length(propertyValue) FROM deviceproperty;"),
              std::vector<std::string>{"blob:5"});
    // Emptied so that the second read, now served from the table, has to fill it again.
    bytes.clear();
    ASSERT_TRUE(properties.getBlob("color", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 2, 3, 4}));
}

// A value written at once is in the table before the call returns, and a change of the name
// still waiting cannot overwrite it later; the other names wait as before.
TEST_F(StoredPropertiesTest, AValueWrittenAtOnceReplacesTheWaitingChange)
{
    properties.set("offset", "1");
    properties.set("other", "x");
    // The waiting "1" is dropped along with this write. If it stayed queued, the flush below would
    // put it back over the "3".
    ASSERT_TRUE(properties.setNow("offset", "3"));
    EXPECT_EQ(table(), std::vector<std::string>{"offset=3:text"});
    EXPECT_EQ(properties.get("offset"), "3");
    db->deferredActions().flush();
    EXPECT_EQ(table(), (std::vector<std::string>{"offset=3:text", "other=x:text"}));
    // An empty value deletes the row here too, without waiting for a flush.
    ASSERT_TRUE(properties.setNow("offset", ""));
    EXPECT_EQ(table(), std::vector<std::string>{"other=x:text"});
}

// A change the table refuses is lost with a line naming it: the batch stores the others, and
// the name reads as stored again instead of waiting for a retry that would be refused too.
TEST_F(StoredPropertiesTest, AChangeTheTableRefusesIsLoggedAndDropped)
{
    store("refused", "old");
    // Created after the old row is stored, because it would refuse that insert as well. ABORT
    // undoes the failing statement but leaves the surrounding transaction open, so the other
    // change can still be committed.
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON deviceproperty WHEN NEW.propertyName = 'refused'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    properties.set("refused", "new");
    properties.set("kept", "x");
    // The flush reports success although one change was refused: repeating it could not help. A
    // storage failure is treated differently, returning false and keeping the changes.
    const std::string log = captured([&] { EXPECT_TRUE(db->deferredActions().flush()); });
    EXPECT_NE(log.find("Database: could not store the property 'refused' of id 7\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("'kept'"), std::string::npos) << log;
    EXPECT_EQ(table(), (std::vector<std::string>{"kept=x:text", "refused=old:text"}));
    EXPECT_EQ(properties.get("refused"), "old");
}

TEST_F(StoredPropertiesTest, FlushWaitsSixtySecondsAndEachRunRearms)
{
    properties.set("a", "1");
    FakeClock::runUntil(callbacks, 59);
    EXPECT_TRUE(table().empty());
    FakeClock::runUntil(callbacks, 60);
    EXPECT_EQ(table(), std::vector<std::string>{"a=1:text"});
    // Set while the clock stands at 60, so this change is due at 120 and must still be missing at
    // 119.
    properties.set("a", "2");
    FakeClock::runUntil(callbacks, 119);
    EXPECT_EQ(table(), std::vector<std::string>{"a=1:text"});
    FakeClock::runUntil(callbacks, 120);
    EXPECT_EQ(table(), std::vector<std::string>{"a=2:text"});
}

TEST_F(StoredPropertiesTest, DestroyedBeforeTheFlushWritesNothing)
{
    {
        StoredProperties transient(db, StoredProperties::Table::device, 8);
        transient.set("lost", "x");
    }
    FakeClock::runUntil(callbacks, 120);
    EXPECT_TRUE(table().empty());
}

// A device row rolled back frees its id for the next device: the first owner's pending
// writes must not land on the new one's rows.
TEST_F(StoredPropertiesTest, AReusedIdGetsOnlyTheWritesOfItsNewOwner)
{
    auto first = std::make_unique<StoredProperties>(db, StoredProperties::Table::device, 8);
    first->set("power", "true");
    first->setBlob("color", {1, 2, 3, 4, 5});
    // The first owner has to be gone before the second appears, as its waiting changes are
    // discarded with it. The write count of one then shows that neither of them was sent.
    first.reset();
    StoredProperties second(db, StoredProperties::Table::device, 8);
    EXPECT_EQ(second.get("power"), "");
    second.set("level", "5");
    FakeClock::runUntil(callbacks, 120);
    EXPECT_EQ(table(), std::vector<std::string>{"level=5:text"});
    EXPECT_EQ(writes, 1);
}

TEST_F(StoredPropertiesTest, EachKindWritesItsOwnTable)
{
    StoredProperties room(db, StoredProperties::Table::room, 3);
    // This id does not fit in 32 bits, so it would come back altered if it were narrowed anywhere
    // on the way to the table or back.
    StoredProperties area(db, StoredProperties::Table::area, 5000000000);
    room.set("heatingDesired", "21");
    area.set("hNumber", "H0101");
    // An empty name is an ordinary name and gets its row, unlike an empty value, which removes
    // one.
    properties.set("", "empty name");
    db->deferredActions().flush();
    EXPECT_EQ(table("SELECT roomId || propertyName || propertyValue FROM roomproperty;"),
              std::vector<std::string>{"3heatingDesired21"});
    EXPECT_EQ(table("SELECT areaId || propertyName || propertyValue FROM AreaProperty;"),
              std::vector<std::string>{"5000000000hNumberH0101"});
    EXPECT_EQ(table(), std::vector<std::string>{"=empty name:text"});
    EXPECT_EQ(room.get("heatingDesired"), "21");
    EXPECT_EQ(area.id(), 5000000000);
}

// Another database gets statements of its own.
TEST_F(StoredPropertiesTest, SecondDatabaseGetsItsOwnStatements)
{
    store("name", "first");
    auto other = std::make_shared<Database>(":memory:", &callbacks);
    ASSERT_TRUE(other->exec(PROPERTY_TABLES));
    ASSERT_TRUE(other->runStatement("INSERT INTO deviceproperty (deviceId, propertyName, propertyValue)"
                                    " VALUES (7, 'name', 'second');"));
    StoredProperties elsewhere(other, StoredProperties::Table::device, 7);
    // Reading from the two databases in turn would expose a statement prepared for one being
    // reused for the other, since owner and name are identical in both.
    EXPECT_EQ(elsewhere.get("name"), "second");
    EXPECT_EQ(properties.get("name"), "first");
    EXPECT_EQ(elsewhere.get("name"), "second");
}

// The statements belong to their database: it closes at once, with none left to keep it busy.
TEST_F(StoredPropertiesTest, TheDatabaseClosesWithTheStatementsItsPropertiesUsed)
{
    auto other = std::make_shared<Database>(":memory:", &callbacks);
    ASSERT_TRUE(other->exec(PROPERTY_TABLES));
    StoredProperties elsewhere(other, StoredProperties::Table::area, 3);
    elsewhere.set("name", "kept");
    other->deferredActions().flush();
    // The object and the statements it has used still exist when the database is closed below.
    EXPECT_EQ(elsewhere.get("name"), "kept");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(other->close());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(StoredPropertiesTest, MovedObjectKeepsItsQueuedFlush)
{
    properties.set("moved", "yes");
    // The flush was queued before the move, so it must find the change in the new object and not
    // in the emptied one.
    StoredProperties target = std::move(properties);
    db->deferredActions().flush();
    EXPECT_EQ(table(), std::vector<std::string>{"moved=yes:text"});
}

} // namespace

// The data store's database lives in a static that outlives the shared statements'
// first use, so it closes during the exit, after the statics created later are gone.
TEST(StoredPropertiesExit, ADatabaseClosingDuringTheExitFinalizesItsStatementsOnce)
{
    // Runs in a child process, so the exit and its static destructors leave the test runner alone.
    // The database is constructed before the first read prepares a statement, and statics are
    // destroyed in reverse order of construction. A crash during that teardown would end the child
    // by a signal and fail the expected code 0.
    EXPECT_EXIT(
        {
            static std::shared_ptr<Database> database = std::make_shared<Database>(":memory:", nullptr);
            database->exec(PROPERTY_TABLES);
            StoredProperties(database, StoredProperties::Table::room, 1).get("heatingDesired");
            std::exit(database->isOpen() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A flush whose write the full disk refused keeps its change: it still reads as set, and the
// next run, with space back, stores it.
TEST(StoredPropertiesStorage, AFlushTheStorageFailedKeepsItsChangeForTheNextRun)
{
    // The order of these locals matters: the database is closed first, then the folder is removed,
    // and the file layer goes last. A real file is needed because a database in memory has no file
    // writes that could fail.
    FailingVfs vfs;
    ScratchFolder scratch;
    CallbackService callbacks{&FakeClock::now};
    const auto db = std::make_shared<Database>(scratch.file("live.sqlite"), &callbacks);
    ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
    ASSERT_TRUE(db->exec(PROPERTY_TABLES));
    StoredProperties properties{db, StoredProperties::Table::device, 7};
    properties.set("level", "40");
    properties.set("color", "red");
    // Switched on after the tables exist, so the failure hits the flush and not the setup.
    vfs.failWritesFrom(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db->deferredActions().flush());
    testing::internal::GetCapturedStdout();
    vfs.heal();
    EXPECT_EQ(properties.get("level"), "40");
    // Replaces the kept "red" before the second run, while "level" is not set again: the result
    // shows both that a kept change survives and that a newer one wins over it.
    properties.set("color", "blue");
    EXPECT_TRUE(db->deferredActions().flush());
    std::vector<std::string> stored;
    SQLStatement select(*db, "SELECT propertyName || '=' || propertyValue FROM deviceproperty ORDER BY 1;");
    while (select.next()) select.getText(0, stored.emplace_back());
    EXPECT_EQ(stored, (std::vector<std::string>{"color=blue", "level=40"}));
}
