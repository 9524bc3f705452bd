#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tables of every kind a take-back meets: a rowid of its own, a rowid in an INTEGER PRIMARY KEY
// column with a unique name and children that cascade, and a table without rowid.
constexpr const char* schema = "CREATE TABLE plain (v TEXT, n INTEGER);"
                               "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL);"
                               "CREATE TABLE child (id INTEGER PRIMARY KEY, "
                               "  parent INTEGER REFERENCES parent(id) ON DELETE CASCADE ON UPDATE CASCADE);"
                               "CREATE TABLE keyed (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;"
                               "INSERT INTO plain (rowid, v, n) VALUES (1, 'one', 1), (2, 'two', 2), (5, 'five', 5);"
                               "INSERT INTO parent VALUES (1, 'a'), (2, 'b');"
                               "INSERT INTO child VALUES (10, 1), (11, 2);"
                               "INSERT INTO keyed VALUES ('x', 'ex'), ('y', 'why');";

// Every row of every table, with its rowid, in the order of its key.
std::vector<std::string> contentOf(Database& database)
{
    std::vector<std::string> rows;
    for (const char* query : {"SELECT 'plain ' || rowid || ' ' || v || ' ' || n FROM plain ORDER BY rowid;",
                              "SELECT 'parent ' || id || ' ' || name FROM parent ORDER BY id;",
                              "SELECT 'child ' || id || ' ' || parent FROM child ORDER BY id;",
                              "SELECT 'keyed ' || k || ' ' || v FROM keyed ORDER BY k;"}) {
        SQLStatement statement(database, query);
        std::string row;
        while (statement.next() && statement.getText(0, row)) rows.push_back(row);
    }
    return rows;
}

class TakeBackTest : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(db->exec(schema));
    }

    // The file's content as a new connection reads it, once this one is closed.
    std::vector<std::string> fileContent()
    {
        db.reset();
        Database reader(scratch.file("live.sqlite"));
        return contentOf(reader);
    }

    bool run(const char* sql) { return db->runStatement(sql); }

    // The statement's commit, which the file holds, reported failed while the file could not be read.
    void commitWithUnknownOutcome(const char* sql)
    {
        Transaction outer(*db);
        EXPECT_TRUE(run(sql));
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(1000);
        EXPECT_FALSE(outer.commit());
    }

    FailingVfs vfs;
    ScratchFolder scratch;
    std::unique_ptr<Database> db = std::make_unique<Database>(scratch.file("live.sqlite"));
};

// A commit whose outcome the file could not tell, which the file turns out to hold, is taken back
// to the rows the file held before it, whatever happened to them within the transaction: a
// savepoint rolled back inside it (a nested transaction, a batch's writer that failed), a
// statement SQLite aborted at a constraint, a row changed again and again, deleted and made again,
// a unique name moved to another row, a parent changed whose children cascade, a table without
// rowid. The take-back writes nothing else: the children of a parent it puts back stay.
TEST_F(TakeBackTest, TheFileHoldsAgainWhatItHeldBeforeTheCommit)
{
    struct Case {
        const char* name;
        std::function<void(TakeBackTest&)> change;
    };
    const Case cases[] = {
        {"nested transaction rolled back",
         [](TakeBackTest& test) {
             EXPECT_TRUE(test.run("UPDATE plain SET v = 'uno' WHERE rowid = 1;"));
             {
                 Transaction inner(*test.db);
                 EXPECT_TRUE(test.run("UPDATE plain SET v = 'dos' WHERE rowid = 2;"));
                 EXPECT_TRUE(test.run("INSERT INTO plain (v, n) VALUES ('never', 9);"));
                 EXPECT_TRUE(test.run("DELETE FROM keyed WHERE k = 'x';"));
                 EXPECT_TRUE(test.run("INSERT INTO keyed VALUES ('z', 'zed');"));
             }
             EXPECT_TRUE(test.run("INSERT INTO plain (v, n) VALUES ('kept', 7);"));
         }},
        {"statement aborted at a constraint",
         [](TakeBackTest& test) {
             // The first row goes in before the second meets the unique name, and SQLite takes
             // the first back with the statement.
             EXPECT_FALSE(test.run("INSERT INTO parent (id, name) VALUES (3, 'c'), (4, 'a');"));
             EXPECT_FALSE(test.run("UPDATE parent SET name = 'b' WHERE id = 1;"));
             EXPECT_TRUE(test.run("UPDATE plain SET n = n + 10;"));
         }},
        {"a row changed again, deleted and made again",
         [](TakeBackTest& test) {
             EXPECT_TRUE(test.run("UPDATE plain SET n = 100 WHERE rowid = 2;"));
             EXPECT_TRUE(test.run("UPDATE plain SET n = 200 WHERE rowid = 2;"));
             EXPECT_TRUE(test.run("DELETE FROM plain WHERE rowid = 5;"));
             EXPECT_TRUE(test.run("INSERT INTO plain (rowid, v, n) VALUES (5, 'again', 55);"));
             EXPECT_TRUE(test.run("UPDATE plain SET rowid = 8 WHERE rowid = 1;"));
             EXPECT_TRUE(test.run("UPDATE keyed SET v = 'changed' WHERE k = 'y';"));
             EXPECT_TRUE(test.run("UPDATE keyed SET k = 'w' WHERE k = 'x';"));
         }},
        {"unique names swapped, a parent gone with its child",
         [](TakeBackTest& test) {
             EXPECT_TRUE(test.run("UPDATE parent SET name = 'tmp' WHERE id = 1;"));
             EXPECT_TRUE(test.run("UPDATE parent SET name = 'a' WHERE id = 2;"));
             EXPECT_TRUE(test.run("UPDATE parent SET name = 'b' WHERE id = 1;"));
             EXPECT_TRUE(test.run("DELETE FROM parent WHERE id = 2;"));
             EXPECT_TRUE(test.run("INSERT INTO parent VALUES (2, 'new');"));
         }},
    };
    for (const Case& change : cases) {
        SCOPED_TRACE(change.name);
        if (!db) db = std::make_unique<Database>(scratch.file("live.sqlite"));
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        const std::vector<std::string> before = contentOf(*db);
        testing::internal::CaptureStdout();
        {
            Transaction outer(*db);
            change.change(*this);
            vfs.failSyncAfterCommitPoint();
            vfs.failReadsAfterFailedSync(1000);
            EXPECT_FALSE(outer.commit());
        }
        ASSERT_EQ(db->outcome(), Database::Outcome::unknownCommit);
        vfs.heal();
        EXPECT_EQ(db->askWitness(), StorageOutcome::stored);
        EXPECT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::done);
        db->outcomeKnown();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("cannot be taken back"), std::string::npos) << log;
        EXPECT_EQ(contentOf(*db), before);
        EXPECT_EQ(fileContent(), before);
    }
}

// The take-back sets foreign keys and triggers off for itself alone: the connection runs on with
// them as it had them, so that a parent deleted after it takes its children with it, and a
// trigger fires.
TEST_F(TakeBackTest, TheConnectionKeepsItsForeignKeysAndTriggersAfterATakeBack)
{
    ASSERT_TRUE(db->exec("CREATE TABLE gone (name TEXT);"
                         "CREATE TRIGGER noted AFTER DELETE ON parent BEGIN INSERT INTO gone VALUES (old.name); END;"));
    testing::internal::CaptureStdout();
    {
        Transaction outer(*db);
        EXPECT_TRUE(run("UPDATE plain SET v = 'changed';"));
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(1000);
        EXPECT_FALSE(outer.commit());
    }
    vfs.heal();
    ASSERT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::done);
    db->outcomeKnown();
    testing::internal::GetCapturedStdout();

    int foreignKeys = 0;
    ASSERT_TRUE(db->foreignKeysEnabled(foreignKeys));
    EXPECT_EQ(foreignKeys, 1);
    ASSERT_TRUE(run("DELETE FROM parent WHERE id = 1;"));
    {
        SQLStatement check(*db, "PRAGMA foreign_key_check;");
        EXPECT_TRUE(check.step() && check.isDone()) << "a row whose parent is gone is left";
    }
    const std::vector<std::string> rows = fileContent();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "child 10 1"), 0);
    Database reader(scratch.file("live.sqlite"));
    SQLStatement noted(reader, "SELECT group_concat(name) FROM gone;");
    std::string names;
    EXPECT_TRUE(noted.next() && noted.getText(0, names));
    EXPECT_EQ(names, "a");
}

// A take-back the file refuses for its space keeps the outcome unknown and the change in the file,
// says so as a full disk, and is made whole once the disk has space. One that changed what the
// record cannot read (a script that wrote the schema) cannot be made by any try, and says so.
TEST_F(TakeBackTest, ATakeBackTellsAFullDiskFromOneNoTryMakes)
{
    const std::vector<std::string> before = contentOf(*db);
    testing::internal::CaptureStdout();
    commitWithUnknownOutcome("UPDATE plain SET v = 'changed';");
    vfs.heal();
    vfs.failWritesFrom(1);
    EXPECT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::diskFull);
    EXPECT_EQ(db->outcome(), Database::Outcome::unknownCommit);
    EXPECT_FALSE(run("INSERT INTO plain VALUES ('while unknown', 0);"));
    vfs.heal();
    EXPECT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::done);
    db->outcomeKnown();
    EXPECT_EQ(contentOf(*db), before);

    {
        Transaction outer(*db);
        EXPECT_TRUE(db->exec("CREATE TABLE added (v TEXT); INSERT INTO plain VALUES ('scripted', 0);"));
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(1000);
        EXPECT_FALSE(outer.commit());
    }
    vfs.heal();
    EXPECT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::impossible);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("the change cannot be taken back out of the file"), std::string::npos) << log;
    EXPECT_EQ(db->outcome(), Database::Outcome::unknownCommit);
}

// The witness's read of a file whose header is no database's meets damage: it counts it as any
// statement does, for the file to be looked at, and the outcome stays unknown.
TEST_F(TakeBackTest, DamageTheWitnessMeetsIsCounted)
{
    testing::internal::CaptureStdout();
    commitWithUnknownOutcome("UPDATE plain SET v = 'changed';");
    vfs.heal();
    std::string content = scratch.read("live.sqlite").value_or("");
    ASSERT_GT(content.size(), 16u);
    content.replace(0, 16, "no database here");
    ASSERT_TRUE(scratch.write("live.sqlite", content));
    const std::uint64_t reports = db->damageReports();
    EXPECT_EQ(db->askWitness(), StorageOutcome::unknown);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(db->damageReports(), reports);
}

// A commit of the hub's own work that is made again whole, writing the same rows, is no change
// to take back: a file found to hold it keeps it, whether the work is made again or the process
// ends first.
TEST_F(TakeBackTest, TheHubsOwnWorkTheFileHoldsStaysInIt)
{
    testing::internal::CaptureStdout();
    {
        const Database::RepeatedWork repeated(db.get());
        Transaction work(*db);
        EXPECT_TRUE(run("UPDATE plain SET v = 'worked' WHERE rowid = 1;"));
        EXPECT_TRUE(run("DELETE FROM parent WHERE id = 2;"));
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(1000);
        EXPECT_FALSE(work.commit());
    }
    ASSERT_EQ(db->outcome(), Database::Outcome::unknownOwnWork);
    vfs.heal();
    EXPECT_EQ(db->askWitness(), StorageOutcome::stored);
    EXPECT_EQ(db->takeBackUnsettledCommit(), TakeBackOutcome::impossible);
    db->outcomeKnown();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("(known -> unknown own work)"), std::string::npos) << log;
    const std::vector<std::string> held = fileContent();
    EXPECT_NE(std::find(held.begin(), held.end(), "plain 1 worked 1"), held.end());
    EXPECT_EQ(std::find(held.begin(), held.end(), "parent 2 b"), held.end());
    EXPECT_EQ(std::find(held.begin(), held.end(), "child 11 2"), held.end()) << "the cascade was taken back";
}

// While the outcome is unknown no commit and no copy reaches the file, also should SQLite's flag
// that keeps the writes out be off.
TEST_F(TakeBackTest, NothingReachesTheFileWhileTheOutcomeIsUnknown)
{
    const std::vector<std::string> before = contentOf(*db);
    testing::internal::CaptureStdout();
    db->noteOutcomeUnknown("the file cannot be read to tell whether it holds it", Database::Outcome::unknownCommit, 7);
    ASSERT_TRUE(db->exec("PRAGMA query_only = 0;"));
    {
        Transaction transaction(*db);
        EXPECT_TRUE(run("INSERT INTO plain VALUES ('while unknown', 0);"));
        EXPECT_FALSE(transaction.commit());
    }
    Database home(":memory:");
    ASSERT_TRUE(home.exec(schema));
    ASSERT_TRUE(home.exec("DELETE FROM plain;"));
    EXPECT_FALSE(db->replaceWith(home));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("(known -> unknown commit)"), std::string::npos) << log;
    EXPECT_EQ(fileContent(), before);
}

} // namespace
