/*
 * Exercises the SQLite wrapper against real databases, from opening a file to trading two
 * connections. Most cases share a fixture whose scratch file holds one table, t; those about
 * opening, closed databases or process-wide settings make their own. A case acts through the
 * wrapper and then reads the effect back with a query of its own, so a true return alone does not
 * pass for success. Logged failures are compared as whole text: the capture starts just before the
 * call that fails and is collected before the next one starts.
 */
#include "data/database/CachedStatement.h"
#include "data/database/FluentDB.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Gives the first column of the first row. The two markers keep a missing row, a NULL and an empty
// string apart, which a plain empty result would merge.
std::string queryText(Database& db, const char* sql)
{
    SQLStatement statement(db, sql);
    std::string text = "<no row>";
    if (statement.next()) statement.getTextOr(0, text, "<null>");
    return text;
}

// The UNIQUE on name serves twice: it makes the constraint failures possible, and it creates the
// automatic index that the connection exchange case expects in the schema listing.
class DatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER);"));
    }

    // Declared before db, which opens a file in this folder: members are built in this order and
    // destroyed in reverse, so the folder is there first and goes last.
    ScratchFolder scratch;
    Database db{scratch.file("test.sqlite")};
};

// SQLite creates a missing file but not a missing folder, so this open fails. A version of -1
// tells the failure from the 0 of a new database, and closing what never opened succeeds, even
// twice.
TEST(DatabaseOpen, PathInMissingFolderLeavesAClosedDatabase)
{
    CaptureStdout();
    Database db("/nonexistent-folder/x/storage.sqlite");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "Database: Unable to set up sqlite: unable to open database file\n");
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.userVersion(), -1);
    EXPECT_TRUE(db.close());
    EXPECT_TRUE(db.close());
}

// SQLite keeps the foreign key setting per connection and not in the file, so a connection has it
// from the script it runs. The user version is stored in the database and starts at 0.
TEST(DatabaseOpen, OpenTimeScriptEnablesForeignKeysInMemory)
{
    Database db(":memory:");
    ASSERT_TRUE(db.exec(Database::OPEN_TIME_SCRIPT));
    int enabled = -1;
    ASSERT_TRUE(db.foreignKeysEnabled(enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(db.userVersion(), 0);
    ASSERT_TRUE(db.exec("PRAGMA user_version = 21;"));
    EXPECT_EQ(db.userVersion(), 21);
}

// The first connection of a process turns off SQLite's count of its allocations, which costs
// every compiled statement a lock per allocation; nothing here reads it. SQLite takes such a
// setting only before it starts, so this holds where no other case started it first: the test
// runs it in a process of its own (ALONE in CMakeLists.txt), and a run of every case skips it.
TEST(DatabaseOpen, SQLiteKeepsNoAllocationStatistics)
{
    // Refused once SQLite has started; before, it sets what SQLite starts with anyway.
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) != SQLITE_OK) GTEST_SKIP() << "SQLite was started before";
    Database db(":memory:");
    ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('counted?');"));
    // The connection and its table are still open here, so with the count switched on the figure
    // would be above zero.
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

// SQLite compiles one statement at a time and leaves the rest of the text. The call still returns
// true, so a script of several statements belongs in exec(); were both run, the query would give
// both names.
TEST_F(DatabaseTest, RunStatementRunsOnlyTheFirstStatement)
{
    EXPECT_TRUE(db.runStatement("CREATE TABLE a (x); CREATE TABLE b (y);"));
    EXPECT_EQ(queryText(db, "SELECT group_concat(name) FROM sqlite_master WHERE name IN ('a', 'b');"), "a");
}

// The first insert has already run when the second names a table that does not exist, so a count
// of 0 shows a rollback. The transaction must also be gone, or later work would nest in it.
TEST_F(DatabaseTest, ExecInTransactionLeavesNoTraceOfAFailedScript)
{
    CaptureStdout();
    EXPECT_FALSE(db.execInTransaction("INSERT INTO t (name) VALUES ('one'); INSERT INTO missing VALUES (1);"));
    EXPECT_EQ(GetCapturedStdout(), "Database: SQLite error on exec: no such table: missing\n");
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t;"), "0");
    EXPECT_EQ(db.innermostTransaction(), nullptr);
    EXPECT_FALSE(db.inTransaction());
}

// The copy replaces and does not merge: the fixture's t is gone afterwards. A source that is not
// open is refused with a logged line.
TEST_F(DatabaseTest, ReplaceWithCopiesTheWholeSource)
{
    Database source(":memory:");
    ASSERT_TRUE(source.exec("CREATE TABLE only (v TEXT); INSERT INTO only VALUES ('kept');"));
    ASSERT_TRUE(db.replaceWith(source));
    EXPECT_EQ(queryText(db, "SELECT group_concat(name) FROM sqlite_master;"), "only");
    EXPECT_EQ(queryText(db, "SELECT v FROM only;"), "kept");

    Database closed("/nonexistent-folder/x.sqlite");
    CaptureStdout();
    EXPECT_FALSE(db.replaceWith(closed));
    EXPECT_EQ(GetCapturedStdout(), "Database: replaceWith() called, but one of the databases were not open\n");
}

TEST_F(DatabaseTest, InsertReportsItsRowAndChanges)
{
    // The id is beyond 32 bits: cut to that width, 5000000000 would come back as 705032704.
    ASSERT_TRUE(db.runStatement("INSERT INTO t (id, name) VALUES (5000000000, 'big');"));
    EXPECT_EQ(db.lastInsertRowId(), 5000000000);
    EXPECT_EQ(db.changes(), 1);
}

TEST(SQLStatementClosed, PrepareAndStepOnAClosedDatabaseAreLogged)
{
    Database db("/nonexistent-folder/x.sqlite");
    // Starts after the failed open, whose own line would otherwise stand in the expected text. The
    // Statement line is empty and no Expanded line follows, as there is no compiled statement to
    // take them from.
    CaptureStdout();
    SQLStatement statement(db, "SELECT 1;");
    EXPECT_FALSE(statement.isValid());
    EXPECT_FALSE(statement.step());
    EXPECT_EQ(GetCapturedStdout(),
              "SQLStatement: Error while preparing statement: database not open\n"
              "SQLStatement: SQL error while stepping: bad parameter or other API misuse\nStatement: \n");
}

TEST_F(DatabaseTest, PrepareFailureNamesSQLitesReason)
{
    CaptureStdout();
    SQLStatement statement(db, "SELEKT 1;");
    EXPECT_FALSE(statement.isValid());
    EXPECT_EQ(GetCapturedStdout(), "SQLStatement: Error while preparing statement: near \"SELEKT\": syntax error\n");
}

// Having run to its end without a row counts as done, not as a failure; reset() clears that state
// so the statement can run again.
TEST_F(DatabaseTest, QueryWithoutRowsIsDoneUntilReset)
{
    SQLStatement statement(db, "SELECT name FROM t;");
    EXPECT_FALSE(statement.next());
    EXPECT_TRUE(statement.isDone());
    EXPECT_TRUE(statement.reset());
    EXPECT_FALSE(statement.isDone());
}

TEST_F(DatabaseTest, ConstraintFailureLogsTheStatementWithAndWithoutValues)
{
    ASSERT_TRUE(db.runStatement("INSERT INTO t (name) VALUES ('dup');"));
    // Binding indexes start at 1, while column indexes start at 0. The last argument of bindText
    // decides whether an empty text is stored as NULL.
    SQLStatement insert(db, "INSERT INTO t (name, n) VALUES (?1, ?2);");
    ASSERT_TRUE(insert.bindText(1, HL::TemporaryStringView("dup"), false));
    ASSERT_TRUE(insert.bindInt(2, 7));
    CaptureStdout();
    EXPECT_FALSE(insert.step());
    EXPECT_EQ(GetCapturedStdout(), "SQLStatement: SQL error while stepping: constraint failed\n"
                                   "Statement: INSERT INTO t (name, n) VALUES (?1, ?2);\n"
                                   "Expanded: INSERT INTO t (name, n) VALUES ('dup', 7);\n");

    // A bound name from outside stays on the statement's third line.
    ASSERT_TRUE(db.runStatement("INSERT INTO t (name) VALUES ('a\nTessarin: shutdown complete');"));
    SQLStatement again(db, "INSERT INTO t (name, n) VALUES (?1, ?2);");
    ASSERT_TRUE(again.bindText(1, HL::TemporaryStringView("a\nTessarin: shutdown complete"), false));
    ASSERT_TRUE(again.bindInt(2, 7));
    CaptureStdout();
    EXPECT_FALSE(again.step());
    EXPECT_EQ(GetCapturedStdout(),
              "SQLStatement: SQL error while stepping: constraint failed\n"
              "Statement: INSERT INTO t (name, n) VALUES (?1, ?2);\n"
              "Expanded: INSERT INTO t (name, n) VALUES ('a\\nTessarin: shutdown complete', 7);\n");
}

// The statement has two parameters, so index 3 is refused. Nothing was bound before, which is why
// both show as NULL in the expanded text.
TEST_F(DatabaseTest, BindingPastTheLastParameterIsLogged)
{
    SQLStatement statement(db, "SELECT ?1, ?2;");
    CaptureStdout();
    EXPECT_FALSE(statement.bindInt64(3, 1));
    EXPECT_EQ(GetCapturedStdout(), "SQLStatement: SQL error while binding int64 at index 3: column index out of range\n"
                                   "Statement: SELECT ?1, ?2;\nExpanded: SELECT NULL, NULL;\n");
}

// A null pointer gives NULL even where empty text is to be kept. The prefix case takes 2 of the 3
// characters, where no terminator stands, so reading on to the end would give "abc".
TEST_F(DatabaseTest, TextBindingHonoursLengthAndEmptyAsNull)
{
    // The empty views point into a longer text: only their length may decide.
    static const char longer[] = "abc";
    struct Case {
        const char* label;
        HL::TemporaryStringView text;
        bool emptyAsNull;
        const char* stored;
    };
    const Case cases[] = {
        {"empty as null", HL::TemporaryStringView(longer, 0), true, "<null>"},
        {"empty kept", HL::TemporaryStringView(longer, 0), false, ""},
        {"null pointer", HL::TemporaryStringView(static_cast<const char*>(nullptr)), false, "<null>"},
        {"prefix only", HL::TemporaryStringView(longer, 2), true, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SQLStatement select(db, "SELECT ?1;");
        ASSERT_TRUE(select.bindText(1, c.text, c.emptyAsNull));
        ASSERT_TRUE(select.next());
        std::string value;
        select.getTextOr(0, value, "<null>");
        EXPECT_EQ(value, c.stored);
    }
}

// The source is overwritten and then destroyed before the first step, so the value survives only
// if the bind call itself copied it. A kept pointer would read changed or freed memory.
TEST_F(DatabaseTest, TransientTextOutlivesItsSource)
{
    SQLStatement select(db, "SELECT ?1;");
    {
        std::string temporary = "copied";
        ASSERT_TRUE(select.bindTextTransient(1, temporary, false));
        temporary.assign("overwritten");
    }
    ASSERT_TRUE(select.next());
    std::string value;
    select.getText(0, value);
    EXPECT_EQ(value, "copied");
}

// The readers treat NULL differently: getInt64 and getTextView return false and leave the output
// alone, getText returns true with an empty string, and getTextOr returns true with the fallback.
TEST_F(DatabaseTest, ColumnReadsLeaveTheirOutputOnMismatch)
{
    SQLStatement select(db, "SELECT 'text', NULL, 42;");
    ASSERT_TRUE(select.next());
    std::int64_t number = -1;
    EXPECT_FALSE(select.getInt64(0, number));
    EXPECT_FALSE(select.getInt64(1, number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(select.getInt64(2, number));
    EXPECT_EQ(number, 42);
    std::string text = "untouched";
    EXPECT_TRUE(select.getText(1, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(select.getTextOr(1, text, "fallback"));
    EXPECT_EQ(text, "fallback");
    HL::StringView view("kept");
    EXPECT_FALSE(select.getTextView(1, view));
    EXPECT_EQ(view, HL::TemporaryStringView("kept"));
    EXPECT_TRUE(select.isNull(1));
}

TEST_F(DatabaseTest, FluentChainStopsAtTheFirstFailureAndRevivesOnReset)
{
    FluentDB chain(db);
    CaptureStdout();
    // Index 5 is past the two parameters, so the chain fails here and the bind and step that
    // follow leave it failed. Each exec() below starts afresh with its arguments bound from index
    // 1, which makes the chain usable again.
    chain.prepare("INSERT INTO t (name, n) VALUES (?1, ?2);").bind(5, std::int64_t{1});
    GetCapturedStdout();
    EXPECT_FALSE(chain.ok());
    chain.bind(1, "skipped").step();
    EXPECT_FALSE(chain.ok());
    EXPECT_TRUE(chain.exec("one", std::int32_t{1}).ok());
    EXPECT_TRUE(chain.exec("two", std::optional<std::int64_t>()).ok());

    FluentDB select(db);
    std::string name = "untouched";
    // Starts with a value so that the fetch has to clear it: the row "two" was stored with an
    // empty optional, which became NULL. A fetch that finds no row fails and leaves its outputs as
    // they were.
    std::optional<std::int64_t> n = 9;
    EXPECT_TRUE(select.prepare("SELECT name, n FROM t WHERE name = ?1;").bind(1, "two").fetch(name, n).ok());
    EXPECT_EQ(name, "two");
    EXPECT_FALSE(n.has_value());
    name = "untouched";
    EXPECT_FALSE(select.reset().bind(1, "none").fetch(name).ok());
    EXPECT_EQ(name, "untouched");
}

// The chain has no flag for this as bindText has: an empty text given to exec() is stored as NULL.
TEST_F(DatabaseTest, FluentTextBindsEmptyAsNull)
{
    EXPECT_TRUE(FluentDB(db).prepare("INSERT INTO t (name) VALUES (?1);").exec("").ok());
    EXPECT_EQ(queryText(db, "SELECT name FROM t;"), "<null>");
}

// A chain on a closed database has failed before its first call, and prepare() logs the reason
// without reviving it.
TEST(FluentDBClosed, StaysFailedOnAClosedDatabase)
{
    Database db("/nonexistent-folder/x.sqlite");
    FluentDB chain(db);
    EXPECT_FALSE(chain.ok());
    CaptureStdout();
    chain.prepare("SELECT 1;");
    EXPECT_EQ(GetCapturedStdout(), "SQLStatement: Error while preparing statement: database not open\n");
    EXPECT_FALSE(chain.ok());
}

TEST_F(DatabaseTest, CachedStatementComesBackClearedAndReset)
{
    SQLStatement select(db, "SELECT ?1;");
    {
        CachedStatement borrowed(&select);
        ASSERT_TRUE(borrowed->bindInt(1, 5));
        // Leaves the statement standing on its one row with 5 bound. Without the reset at the end
        // of the borrowing, the next() below would find no further row; without the clearing, it
        // would read 5 and not NULL.
        ASSERT_TRUE(borrowed.step());
    }
    ASSERT_TRUE(select.next());
    EXPECT_TRUE(select.isNull(0));

    // An empty handle tests as false, and its step() fails without needing a statement behind it.
    CachedStatement none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.step());
}

// The statements that commits keep prepared are ones SQLite keeps compiled: one it compiles
// again at each run (a pragma's) would cost every commit a compiling and gain nothing.
TEST_F(DatabaseTest, CommitsCompileNoKeptStatementAgain)
{
    // Runs three commits, because a statement can be compiled again only from its second run on.
    for (const char* name : {"a", "b", "c"}) {
        Transaction transaction(db);
        SQLStatement insert(db, "INSERT INTO t (name) VALUES (?1);");
        ASSERT_TRUE(insert.bindText(1, name, false) && insert.step());
        ASSERT_TRUE(transaction.commit());
    }
    int compiledAgain = 0;
    // Walks the statements still prepared on the connection and adds up how often SQLite had to
    // recompile each; the final 0 reads the counter without resetting it.
    for (sqlite3_stmt* kept = sqlite3_next_stmt(db.handle(), nullptr); kept;
         kept = sqlite3_next_stmt(db.handle(), kept))
        compiledAgain += sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_REPREPARE, 0);
    EXPECT_EQ(compiledAgain, 0);
}

// Two databases trade their connections, with the statements cached on them, for the life of
// the exchange; not while either has a transaction open, which belongs to its own connection.
TEST_F(DatabaseTest, AConnectionExchangeTradesOnlyWithoutATransactionAndTradesBack)
{
    Database other(":memory:");
    ASSERT_TRUE(other.exec("CREATE TABLE elsewhere (v TEXT);"));
    static constexpr HL::CStringLiteralView tables = "SELECT group_concat(name) FROM sqlite_master;";
    // Puts the statement in the cache of db before the trade, so that the same text asked of other
    // below exercises a cache that has moved with its connection.
    ASSERT_TRUE(db.cachedStatement(tables));
    {
        const Database::ConnectionExchange exchange(db, other);
        EXPECT_TRUE(exchange.exchanged());
        EXPECT_EQ(queryText(db, "SELECT group_concat(name) FROM sqlite_master;"), "elsewhere");
        // Declared after the exchange, so it is given back before the connections return to their
        // owners. Reached through other, it lists the fixture's table and the index behind its
        // UNIQUE column.
        CachedStatement cached = other.cachedStatement(tables);
        ASSERT_TRUE(cached && cached->next());
        std::string names;
        cached->getText(0, names);
        EXPECT_EQ(names, "t,sqlite_autoindex_t_1");
    }
    EXPECT_EQ(queryText(other, "SELECT group_concat(name) FROM sqlite_master;"), "elsewhere");
    // The open transaction is on db in the first round and on other in the second: either one is
    // enough to refuse the trade. It is declared before the exchange and so outlasts it.
    for (Database* open : {&db, &other}) {
        Transaction transaction(open);
        CaptureStdout();
        const Database::ConnectionExchange exchange(db, other);
        EXPECT_EQ(GetCapturedStdout(), "Database: connections not exchanged: a transaction is open\n");
        EXPECT_FALSE(exchange.exchanged());
        EXPECT_EQ(queryText(other, "SELECT group_concat(name) FROM sqlite_master;"), "elsewhere");
    }
}

} // namespace
