#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Recorder : public Transaction::RollbackListener {
public:
    Recorder(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void onRollback() override { log_.push_back(name_); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class TransactionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT);"));
    }

    std::shared_ptr<Recorder> listener(const char* name) { return std::make_shared<Recorder>(told, name); }

    void insert(const char* value)
    {
        ASSERT_TRUE(db.runStatement(std::string("INSERT INTO t VALUES ('") + value + "');"));
    }

    int rows()
    {
        SQLStatement count(db, "SELECT count(*) FROM t;");
        std::int32_t n = -1;
        count.next();
        count.getInt(0, n);
        return n;
    }

    Database db{":memory:"};
    std::vector<std::string> told;
};

TEST_F(TransactionTest, NestedCommitsKeepTheRow)
{
    Transaction outer(db);
    Transaction inner(db);
    insert("a");
    EXPECT_TRUE(inner.commit());
    EXPECT_TRUE(outer.commit());
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(db.transactionStack().empty());
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(TransactionTest, OuterRollbackUndoesTheInnerCommitAndTellsItsListenerOnce)
{
    auto l1 = listener("L1");
    {
        Transaction outer(db);
        Transaction inner(db);
        insert("a");
        EXPECT_TRUE(inner.commit(l1));
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(told, std::vector<std::string>{"L1"});
    EXPECT_TRUE(db.transactionStack().empty());
}

TEST_F(TransactionTest, ExpiredListenerIsSkipped)
{
    {
        Transaction outer(db);
        Transaction inner(db);
        auto gone = listener("gone");
        EXPECT_TRUE(inner.commit(gone));
    }
    EXPECT_TRUE(told.empty());
}

TEST_F(TransactionTest, OutermostCommitDropsItsListeners)
{
    auto l = listener("L");
    {
        Transaction outer(db);
        Transaction inner(db);
        EXPECT_TRUE(inner.commit(l));
        EXPECT_TRUE(outer.commit(l));
    }
    Transaction later(db);
    EXPECT_TRUE(told.empty());
}

TEST_F(TransactionTest, OuterCannotCommitOverAnActiveInner)
{
    auto l = listener("inner");
    auto outer = std::make_unique<Transaction>(db);
    Transaction inner(db);
    insert("a");
    EXPECT_FALSE(outer->commit());
    EXPECT_TRUE(outer->isActive());
    outer.reset();
    EXPECT_FALSE(inner.isActive());
    EXPECT_FALSE(inner.commit(l));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.transactionStack().empty());
}

TEST_F(TransactionTest, ListenersOfThreeLevelsAreToldInnermostFirst)
{
    auto l1 = listener("L1");
    auto l2 = listener("L2");
    {
        Transaction outer(db);
        Transaction middle(db);
        Transaction inner(db);
        EXPECT_TRUE(inner.commit(l1));
        EXPECT_TRUE(middle.commit(l2));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"L1", "L2"}));
}

// An undo runs with the rollback of its own transaction, or of one that took its changes, in
// the listeners' order; an outermost commit drops it.
TEST_F(TransactionTest, UndosRunWithTheRollbackThatTakesTheirChanges)
{
    auto l = listener("L");
    {
        Transaction own(db);
        own.undoOnRollback([this] { told.push_back("own"); });
    }
    {
        Transaction outer(db);
        {
            Transaction inner(db);
            inner.undoOnRollback([this] { told.push_back("inner"); });
            EXPECT_TRUE(inner.commit(l));
        }
        outer.undoOnRollback([this] { told.push_back("outer"); });
    }
    {
        Transaction committed(db);
        committed.undoOnRollback([this] { told.push_back("committed"); });
        EXPECT_TRUE(committed.commit());
    }
    EXPECT_EQ(told, (std::vector<std::string>{"own", "inner", "L", "outer"}));
}

TEST_F(TransactionTest, HandedOverListenersGoInFrontOfTheEnclosingOnes)
{
    auto l0 = listener("L0");
    auto l1 = listener("L1");
    auto l2 = listener("L2");
    {
        Transaction outer(db);
        {
            Transaction first(db);
            EXPECT_TRUE(first.commit(l0));
        }
        Transaction middle(db);
        {
            Transaction inner(db);
            EXPECT_TRUE(inner.commit(l1));
        }
        EXPECT_TRUE(middle.commit(l2));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"L1", "L0", "L2"}));
}

// When the savepoints are gone from under the stack (here a plain ROLLBACK; on a full disk
// SQLite may end the transaction itself), every transaction is given up and every undo runs,
// the newest first, as a rollback level by level would run them.
TEST_F(TransactionTest, GivingUpEveryLevelUndoesTheNewestFirst)
{
    {
        Transaction outer(db);
        outer.undoOnRollback([this] { told.push_back("outer"); });
        Transaction middle(db);
        middle.undoOnRollback([this] { told.push_back("middle"); });
        {
            Transaction inner(db);
            inner.undoOnRollback([this] { told.push_back("inner"); });
            ASSERT_TRUE(db.runStatement("ROLLBACK;"));
            testing::internal::CaptureStdout();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(middle.isActive());
        EXPECT_FALSE(outer.isActive());
    }
    EXPECT_TRUE(db.transactionStack().empty());
    EXPECT_EQ(told, (std::vector<std::string>{"inner", "middle", "outer"}));
}

TEST(TransactionWithoutDatabase, IsInactiveAndCommitsNothing)
{
    Transaction none(nullptr);
    EXPECT_FALSE(none.isActive());
    EXPECT_FALSE(none.commit());

    Database closed("/nonexistent-folder/x.sqlite");
    testing::internal::CaptureStdout();
    Transaction onClosed(closed);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(onClosed.isActive());
    EXPECT_TRUE(closed.transactionStack().empty());
}

// A commit whose release fails (another connection is still reading the file) keeps
// the transaction active, so that its end rolls back and nothing is half written.
TEST(TransactionRelease, FailedReleaseKeepsTheTransactionToRollBack)
{
    ScratchFolder scratch;
    Database writer(scratch.file("shared.sqlite"));
    Database reader(scratch.file("shared.sqlite"));
    ASSERT_TRUE(writer.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('before');"));
    SQLStatement reading(reader, "SELECT v FROM t;");
    ASSERT_TRUE(reading.next());
    {
        Transaction outer(writer);
        ASSERT_TRUE(writer.runStatement("INSERT INTO t VALUES ('pending');"));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(outer.commit());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("SQL error while stepping: database is locked\nStatement: RELEASE last;"), std::string::npos);
        EXPECT_TRUE(outer.isActive());
        EXPECT_EQ(writer.transactionStack().size(), 1u);
        ASSERT_TRUE(reading.reset());
    }
    EXPECT_FALSE(writer.inTransaction());
    SQLStatement count(writer, "SELECT count(*) FROM t;");
    std::int32_t rows = -1;
    ASSERT_TRUE(count.next());
    count.getInt(0, rows);
    EXPECT_EQ(rows, 1);
}

// A file database, configured as the live one, whose writes and syncs fail on demand.
class TransactionStorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(db->exec("CREATE TABLE t (v TEXT UNIQUE); INSERT INTO t VALUES ('before');"));
    }

    // The rows as a new connection reads the file, once this one is closed.
    int rowsInFile()
    {
        db.reset();
        Database reader(scratch.file("live.sqlite"));
        SQLStatement count(reader, "SELECT count(*) FROM t;");
        std::int32_t n = -1;
        count.next();
        count.getInt(0, n);
        return n;
    }

    FailingVfs vfs;
    ScratchFolder scratch;
    std::unique_ptr<Database> db = std::make_unique<Database>(scratch.file("live.sqlite"));
};

// Whether SQLite undoes only the failed statement (a write that may touch several rows) or
// gives up the whole transaction (a plain insert), no level of the stack commits, the writes
// that follow do not reach the file on their own, and each level's undo runs.
TEST_F(TransactionStorageTest, AStackWithAWriteTheStorageFailedCannotCommit)
{
    for (const char* failing : {"INSERT INTO t VALUES ('x');", "INSERT OR REPLACE INTO t VALUES ('x');"}) {
        std::vector<std::string> undone;
        testing::internal::CaptureStdout();
        {
            Transaction outer(*db);
            outer.undoOnRollback([&] { undone.push_back("outer"); });
            {
                Transaction inner(*db);
                inner.undoOnRollback([&] { undone.push_back("inner"); });
                vfs.failWritesFrom(1);
                EXPECT_FALSE(db->runStatement(failing)) << failing;
                vfs.heal();
                EXPECT_TRUE(db->runStatement("INSERT INTO t VALUES ('after');")) << failing;
                EXPECT_FALSE(inner.commit()) << failing;
                EXPECT_TRUE(inner.isActive()) << failing;
            }
            EXPECT_FALSE(outer.commit()) << failing;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(undone, (std::vector<std::string>{"inner", "outer"})) << failing;
        EXPECT_TRUE(db->transactionStack().empty()) << failing;
        EXPECT_FALSE(db->inTransaction()) << failing;
        // The next stack starts clean.
        Transaction next(*db);
        ASSERT_TRUE(db->runStatement("INSERT INTO t VALUES ('next');")) << failing;
        EXPECT_TRUE(next.commit()) << failing;
        ASSERT_TRUE(db->runStatement("DELETE FROM t WHERE v = 'next';")) << failing;
    }
    EXPECT_EQ(rowsInFile(), 1);
}

// The commit's answer is whether the change is in the file: SQLite reports a failed sync
// after the journal's header was zeroed (the commit point) as a failed commit, though the
// file keeps the change; before that point the change is rolled back.
TEST_F(TransactionStorageTest, ACommitReportedFailedAnswersWhatTheFileHolds)
{
    struct Case {
        void (FailingVfs::*fail)();
        bool committed;
        const char* logged;
    };
    for (const Case& failure :
         {Case{&FailingVfs::failSyncAfterCommitPoint, true,
               "Database: the commit reported an error but is in the file\n"},
          Case{&FailingVfs::failDatabaseSync, false, "SQL error while stepping: disk I/O error"}}) {
        if (!db) db = std::make_unique<Database>(scratch.file("live.sqlite"));
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(db->runStatement("DELETE FROM t WHERE v <> 'before';"));
        std::vector<std::string> undone;
        testing::internal::CaptureStdout();
        bool committed = false;
        {
            Transaction outer(*db);
            outer.undoOnRollback([&] { undone.push_back("outer"); });
            ASSERT_TRUE(db->runStatement("INSERT INTO t VALUES ('new');"));
            (vfs.*failure.fail)();
            committed = outer.commit();
        }
        vfs.heal();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(committed, failure.committed);
        EXPECT_NE(log.find(failure.logged), std::string::npos) << log;
        EXPECT_EQ(undone.empty(), failure.committed);
        EXPECT_TRUE(db->transactionStack().empty());
        EXPECT_EQ(rowsInFile(), failure.committed ? 2 : 1);
    }
}

// A whole home copied over the file answers the same way: its copy may also be reported failed
// after its commit point.
TEST_F(TransactionStorageTest, ACopyReportedFailedAnswersWhatTheFileHolds)
{
    struct Case {
        void (FailingVfs::*fail)();
        bool copied;
        const char* logged;
    };
    for (const Case& failure :
         {Case{&FailingVfs::failDatabaseSync, false, "Database: Unable to copy database: disk I/O error"},
          Case{&FailingVfs::failSyncAfterCommitPoint, true, "Database: the copy reported an error but is in the file\n"}}) {
        if (!db) db = std::make_unique<Database>(scratch.file("live.sqlite"));
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        Database home(":memory:");
        ASSERT_TRUE(home.exec("CREATE TABLE t (v TEXT UNIQUE); INSERT INTO t VALUES ('a'), ('b'), ('c');"));
        testing::internal::CaptureStdout();
        (vfs.*failure.fail)();
        const bool copied = db->replaceWithWitnessed(home);
        vfs.heal();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(copied, failure.copied);
        EXPECT_NE(log.find(failure.logged), std::string::npos) << log;
        EXPECT_EQ(rowsInFile(), failure.copied ? 3 : 1);
    }
}

} // namespace
