#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A listener that records its name when told of a rollback.
class Recorder : public Transaction::RollbackListener {
public:
    Recorder(std::vector<std::string>& told, std::string name) : told_(told), name_(std::move(name)) {}
    void onRollback() override { told_.push_back(name_); }

private:
    std::vector<std::string>& told_;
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

    // An undo that records its name when it runs.
    std::function<void()> undo(const char* name)
    {
        return [this, name] { told.push_back(name); };
    }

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
    EXPECT_TRUE(db.innermostTransaction() == nullptr);
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(TransactionTest, OuterRollbackUndoesTheInnerCommitAndRunsItsUndoOnce)
{
    {
        Transaction outer(db);
        Transaction inner(db);
        inner.undoOnRollback(undo("inner"));
        insert("a");
        EXPECT_TRUE(inner.commit());
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(told, std::vector<std::string>{"inner"});
    EXPECT_EQ(db.innermostTransaction(), nullptr);
}

// A listener handed to a nested commit is told once when an enclosing transaction rolls back,
// after the undos, the listeners of the innermost commits first; an expired one is skipped, and
// an outermost commit drops them all.
TEST_F(TransactionTest, ListenersOfNestedCommitsAreToldOfTheRollbackInnermostFirst)
{
    const auto l0 = listener("L0");
    const auto l1 = listener("L1");
    const auto l2 = listener("L2");
    {
        Transaction outer(db);
        outer.undoOnRollback(undo("undo"));
        {
            Transaction first(db);
            EXPECT_TRUE(first.commit(l0));
        }
        {
            Transaction gone(db);
            EXPECT_TRUE(gone.commit(listener("gone")));
        }
        Transaction middle(db);
        {
            Transaction inner(db);
            insert("a");
            EXPECT_TRUE(inner.commit(l1));
        }
        EXPECT_TRUE(middle.commit(l2));
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(told, (std::vector<std::string>{"undo", "L1", "L0", "L2"}));
    told.clear();
    {
        Transaction outer(db);
        Transaction inner(db);
        EXPECT_TRUE(inner.commit(l0));
        EXPECT_TRUE(outer.commit(l1));
    }
    Transaction later(db);
    EXPECT_TRUE(told.empty());
}

TEST_F(TransactionTest, OuterCannotCommitOverAnActiveInner)
{
    auto outer = std::make_unique<Transaction>(db);
    Transaction inner(db);
    insert("a");
    EXPECT_FALSE(outer->commit());
    EXPECT_TRUE(outer->isActive());
    outer.reset();
    EXPECT_FALSE(inner.isActive());
    EXPECT_FALSE(inner.commit());
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(db.innermostTransaction() == nullptr);
}

// An undo runs with the rollback of its own transaction, or of one that took its changes; an
// outermost commit drops it.
TEST_F(TransactionTest, UndosRunWithTheRollbackThatTakesTheirChanges)
{
    {
        Transaction own(db);
        own.undoOnRollback(undo("own"));
    }
    {
        Transaction outer(db);
        {
            Transaction inner(db);
            inner.undoOnRollback(undo("inner"));
            EXPECT_TRUE(inner.commit());
        }
    }
    {
        Transaction committed(db);
        committed.undoOnRollback(undo("committed"));
        EXPECT_TRUE(committed.commit());
    }
    Transaction inactive(nullptr);
    inactive.undoOnRollback(undo("inactive"));
    EXPECT_EQ(told, (std::vector<std::string>{"own", "inner"}));
}

// Each undo puts back what memory held when it was registered, so the newest goes first: on
// one level, and across the levels a rollback gathers, whichever level each was registered on
// and whenever a nested one committed.
TEST_F(TransactionTest, UndosRunNewestFirst)
{
    {
        Transaction only(db);
        for (const char* name : {"1", "2", "3"}) only.undoOnRollback(undo(name));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"3", "2", "1"}));
    told.clear();
    {
        Transaction outer(db);
        outer.undoOnRollback(undo("1"));
        {
            Transaction first(db);
            first.undoOnRollback(undo("2"));
            EXPECT_TRUE(first.commit());
        }
        Transaction middle(db);
        middle.undoOnRollback(undo("3"));
        Transaction inner(db);
        outer.undoOnRollback(undo("4"));
        inner.undoOnRollback(undo("5"));
        EXPECT_TRUE(inner.commit());
        middle.undoOnRollback(undo("6"));
        EXPECT_TRUE(middle.commit());
        outer.undoOnRollback(undo("7"));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"7", "6", "5", "4", "3", "2", "1"}));
}

// When the savepoints are gone from under the stack (here a plain ROLLBACK; on a full disk
// SQLite may end the transaction itself), every transaction is given up and every undo runs,
// the newest first, as a rollback level by level would run them.
TEST_F(TransactionTest, GivingUpEveryLevelUndoesTheNewestFirst)
{
    {
        Transaction outer(db);
        outer.undoOnRollback(undo("outer"));
        Transaction middle(db);
        middle.undoOnRollback(undo("middle"));
        {
            Transaction inner(db);
            inner.undoOnRollback(undo("inner"));
            ASSERT_TRUE(db.runStatement("ROLLBACK;"));
            testing::internal::CaptureStdout();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(middle.isActive());
        EXPECT_FALSE(outer.isActive());
    }
    EXPECT_TRUE(db.innermostTransaction() == nullptr);
    EXPECT_EQ(told, (std::vector<std::string>{"inner", "middle", "outer"}));
}

// Refuses every "RELEASE" of a savepoint once installed (installing expires the prepared
// statements, so the kept ones are prepared, and refused, again).
int refuseRelease(void*, int action, const char* first, const char*, const char*, const char*)
{
    return action == SQLITE_SAVEPOINT && first && std::string(first) == "RELEASE" ? SQLITE_DENY : SQLITE_OK;
}

// A level unwound before a savepoint statement failed gives its undos to the same run as the
// levels still open: an outer undo registered after an inner one still runs first. The listeners
// follow: those of the unwound level, then those of the open levels from the outermost in.
TEST_F(TransactionTest, GivingUpAfterUnwindingALevelUndoesTheNewestFirst)
{
    const auto commitNestedWith = [&](const std::shared_ptr<Recorder>& heard) {
        Transaction nested(db);
        EXPECT_TRUE(nested.commit(heard));
    };
    const auto outerHears = listener("outer's"), middleHears = listener("middle's"), innerHears = listener("inner's");
    std::unique_ptr<Transaction> inner;
    Transaction outer(db);
    commitNestedWith(outerHears);
    outer.undoOnRollback(undo("1"));
    auto middle = std::make_unique<Transaction>(db);
    commitNestedWith(middleHears);
    inner = std::make_unique<Transaction>(db);
    commitNestedWith(innerHears);
    inner->undoOnRollback(undo("2"));
    outer.undoOnRollback(undo("3"));
    sqlite3_set_authorizer(db.handle(), &refuseRelease, nullptr);
    testing::internal::CaptureStdout();
    middle.reset();
    testing::internal::GetCapturedStdout();
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
    EXPECT_FALSE(inner->isActive());
    EXPECT_FALSE(outer.isActive());
    EXPECT_TRUE(db.innermostTransaction() == nullptr);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(told, (std::vector<std::string>{"3", "2", "1", "inner's", "outer's", "middle's"}));
}

// Only a transaction's commit can tell an outcome the file leaves unknown: a write committed by
// itself, a statement's or a script's, is counted, logged, and refused where assertions are
// compiled in. A transaction's writes, its rollback, reads and the connection's settings are not,
// also on a connection another database object holds for a while.
TEST_F(TransactionTest, AWriteThatNoTransactionHoldsIsCountedAndRefusedWithAssertions)
{
#ifdef NDEBUG
    constexpr bool refused = false;
#else
    constexpr bool refused = true;
#endif
    Database other(":memory:");
    struct Case {
        const char* name;
        std::function<bool()> run;
        int unguarded;
        int rowsAdded;
    };
    const std::vector<Case> cases = {
        {"a statement alone", [&] { return db.runStatement("INSERT INTO t VALUES ('alone');"); }, 1, 1},
        {"a script alone", [&] { return db.exec("SELECT 1; INSERT INTO t VALUES ('a');"); }, 1, 1},
        {"a script in a transaction", [&] { return db.execInTransaction("INSERT INTO t VALUES ('c');"); }, 0, 1},
        {"statements in a transaction",
         [&] {
             Transaction transaction(db);
             return db.runStatement("INSERT INTO t VALUES ('d');") &&
                    db.runStatement("UPDATE t SET v = 'e' WHERE v = 'd';") && transaction.commit();
         },
         0, 1},
        {"a transaction rolled back",
         [&] {
             Transaction transaction(db);
             return db.runStatement("INSERT INTO t VALUES ('gone');");
         },
         0, 0},
        {"a read", [&] { return db.runStatement("SELECT count(*) FROM t;"); }, 0, 0},
        {"the connection's settings", [&] { return db.exec(Database::OPEN_TIME_SCRIPT); }, 0, 0},
        {"a transaction on an exchanged connection",
         [&] {
             const Database::ConnectionExchange exchange(db, other);
             Transaction transaction(other);
             return exchange.exchanged() && other.runStatement("INSERT INTO t VALUES ('f');") && transaction.commit();
         },
         0, 1},
        {"a statement alone on an exchanged connection",
         [&] {
             const Database::ConnectionExchange exchange(db, other);
             return exchange.exchanged() && other.runStatement("INSERT INTO t VALUES ('g');");
         },
         1, 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::uint64_t before = Database::unguardedCommits();
        const int rowsBefore = rows();
        testing::internal::CaptureStdout();
        const bool ran = each.run();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Database::unguardedCommits() - before, std::uint64_t(each.unguarded));
        EXPECT_EQ(ran, !(refused && each.unguarded > 0)) << log;
        EXPECT_EQ(rows() - rowsBefore, refused && each.unguarded > 0 ? 0 : each.rowsAdded);
        EXPECT_EQ(log.find("a write committed outside a transaction") != std::string::npos, each.unguarded > 0) << log;
    }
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
    EXPECT_TRUE(closed.innermostTransaction() == nullptr);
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
        EXPECT_EQ(writer.innermostTransaction(), &outer);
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
// that follow fail at once, the reads still run, and each level's undo runs.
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
                EXPECT_FALSE(db->runStatement("INSERT INTO t VALUES ('after');")) << failing;
                EXPECT_TRUE(db->runStatement("SELECT count(*) FROM t;")) << failing;
                EXPECT_FALSE(inner.commit()) << failing;
                EXPECT_TRUE(inner.isActive()) << failing;
            }
            EXPECT_FALSE(outer.commit()) << failing;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(undone, (std::vector<std::string>{"inner", "outer"})) << failing;
        EXPECT_TRUE(db->innermostTransaction() == nullptr) << failing;
        EXPECT_FALSE(db->inTransaction()) << failing;
        // The next stack starts clean.
        Transaction next(*db);
        ASSERT_TRUE(db->runStatement("INSERT INTO t VALUES ('next');")) << failing;
        EXPECT_TRUE(next.commit()) << failing;
        ASSERT_TRUE(db->runStatement("DELETE FROM t WHERE v = 'next';")) << failing;
    }
    EXPECT_EQ(rowsInFile(), 1);
}

// A transaction whose writes changed no row commits without writing or syncing anything, as
// no marker of its commit is needed; one that changed a row writes and syncs.
TEST_F(TransactionStorageTest, OnlyACommitThatChangedTheFileWritesIt)
{
    for (const auto& [sql, changes] : {std::pair{"DELETE FROM t WHERE v = 'none';", false},
                                       std::pair{"UPDATE t SET v = 'before' WHERE v = 'none';", false},
                                       std::pair{"INSERT OR REPLACE INTO t VALUES ('before');", true}}) {
        vfs.heal();
        Transaction transaction(*db);
        ASSERT_TRUE(db->runStatement(sql));
        EXPECT_TRUE(transaction.commit()) << sql;
        EXPECT_EQ(vfs.writes() > 0, changes) << sql;
        EXPECT_EQ(vfs.syncs() > 0, changes) << sql;
    }
}

// The commit's answer is whether the change is in the file: SQLite reports a failed sync
// after the journal's header was zeroed (the commit point) as a failed commit, though the
// file keeps the change; before that point the change is rolled back. A file that fails the
// reads that ask is asked again.
TEST_F(TransactionStorageTest, ACommitReportedFailedAnswersWhatTheFileHolds)
{
    const char* const inTheFile = "Database: the commit reported an error but is in the file\n";
    struct Case {
        void (FailingVfs::*fail)();
        int failingReads;
        bool committed;
        const char* logged;
    };
    for (const Case& failure :
         {Case{&FailingVfs::failSyncAfterCommitPoint, 0, true, inTheFile},
          Case{&FailingVfs::failSyncAfterCommitPoint, 2, true, inTheFile},
          Case{&FailingVfs::failDatabaseSync, 0, false, "SQL error while stepping: disk I/O error"},
          Case{&FailingVfs::failDatabaseSync, 2, false, "SQL error while stepping: disk I/O error"}}) {
        SCOPED_TRACE(failure.failingReads);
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
            vfs.failReadsAfterFailedSync(failure.failingReads);
            committed = outer.commit();
        }
        vfs.heal();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(committed, failure.committed) << log;
        EXPECT_NE(log.find(failure.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("the storage failed a write"), std::string::npos) << log;
        EXPECT_EQ(undone.empty(), failure.committed);
        EXPECT_EQ(db->innermostTransaction(), nullptr);
        EXPECT_EQ(rowsInFile(), failure.committed ? 2 : 1);
    }
}

// When a commit or copy is reported failed after its commit point and the file then fails every
// read that would tell, it is neither stored nor refused: the database holds the outcome as
// unknown, and the file takes no write through the connection until that is lifted, whatever
// memory still holds.
TEST_F(TransactionStorageTest, AnOutcomeTheFileCannotTellIsUnknownAndKeepsTheWritesOut)
{
    {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(copy ? "copy" : "commit");
            if (!db) db = std::make_unique<Database>(scratch.file("live.sqlite"));
            ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
            ASSERT_TRUE(db->runStatement("DELETE FROM t WHERE v <> 'before';"));
            int told = 0;
            db->onOutcomeUnknown([&told] { ++told; });
            Database home(":memory:");
            ASSERT_TRUE(home.exec("CREATE TABLE t (v TEXT UNIQUE); INSERT INTO t VALUES ('before'), ('new');"));
            testing::internal::CaptureStdout();
            StorageOutcome outcome = StorageOutcome::stored;
            if (copy) {
                vfs.failSyncAfterCommitPoint();
                vfs.failReadsAfterFailedSync(1000);
                outcome = db->replaceWithWitnessed(home);
            } else {
                Transaction outer(*db);
                ASSERT_TRUE(db->runStatement("INSERT INTO t VALUES ('new');"));
                vfs.failSyncAfterCommitPoint();
                vfs.failReadsAfterFailedSync(1000);
                outcome = outer.commit() ? StorageOutcome::stored : StorageOutcome::notStored;
            }
            vfs.heal();
            EXPECT_FALSE(db->runStatement("INSERT INTO t VALUES ('while unknown');"));
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_NE(outcome, StorageOutcome::stored) << log;
            EXPECT_EQ(outcome == StorageOutcome::unknown, copy) << log;
            EXPECT_TRUE(db->outcomeUnknown()) << log;
            EXPECT_EQ(told, 1);
            EXPECT_NE(log.find("the file cannot be read to tell whether it holds it"), std::string::npos) << log;
            db->outcomeKnown();
            EXPECT_FALSE(db->outcomeUnknown());
            ASSERT_TRUE(db->runStatement("INSERT INTO t VALUES ('known again');"));
            ASSERT_TRUE(db->runStatement("DELETE FROM t WHERE v = 'known again';"));
            EXPECT_EQ(rowsInFile(), 2);
        }
    }
}

// A commit refused before its commit point whose rollback the storage cannot write (a full disk):
// no read of the file goes through then, as each first plays the journal back, but the journal
// still holds the pages from before, so the change is not in the file: refused, never unknown.
TEST_F(TransactionStorageTest, ACommitWhoseRollbackCannotBeWrittenIsRefused)
{
    const auto insert = [&](const char* value) {
        Transaction outer(*db);
        EXPECT_TRUE(db->runStatement(std::string("INSERT INTO t VALUES ('") + value + "');"));
        return outer.commit();
    };
    vfs.heal();
    ASSERT_TRUE(insert("counted"));
    const int commitWrites = vfs.writes();
    vfs.failDatabaseSync();
    vfs.failWritesFrom(commitWrites + 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(insert("refused"));
    vfs.heal();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("the storage failed a read of the file's header"), std::string::npos) << log;
    EXPECT_FALSE(db->outcomeUnknown()) << log;
    EXPECT_EQ(rowsInFile(), 2);
}

// A whole home copied over the file answers the same way: its copy may also be reported failed
// after its commit point. The copy writes nothing into the home it takes.
TEST_F(TransactionStorageTest, ACopyReportedFailedAnswersWhatTheFileHolds)
{
    const char* const inTheFile = "Database: the copy reported an error but is in the file\n";
    struct Case {
        void (FailingVfs::*fail)();
        int failingReads;
        bool copied;
        const char* logged;
    };
    for (const Case& failure :
         {Case{&FailingVfs::failDatabaseSync, 0, false, "Database: Unable to copy database: disk I/O error"},
          Case{&FailingVfs::failDatabaseSync, 2, false, "Database: Unable to copy database: disk I/O error"},
          Case{&FailingVfs::failSyncAfterCommitPoint, 0, true, inTheFile},
          Case{&FailingVfs::failSyncAfterCommitPoint, 2, true, inTheFile}}) {
        SCOPED_TRACE(failure.failingReads);
        if (!db) db = std::make_unique<Database>(scratch.file("live.sqlite"));
        ASSERT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        Database home(":memory:");
        ASSERT_TRUE(home.exec("CREATE TABLE t (v TEXT UNIQUE); INSERT INTO t VALUES ('a'), ('b'), ('c');"));
        testing::internal::CaptureStdout();
        (vfs.*failure.fail)();
        vfs.failReadsAfterFailedSync(failure.failingReads);
        const bool copied = db->replaceWithWitnessed(home) == StorageOutcome::stored;
        vfs.heal();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(copied, failure.copied) << log;
        EXPECT_NE(log.find(failure.logged), std::string::npos) << log;
        int homeHeader = -1;
        SQLStatement header(home, "PRAGMA application_id;");
        EXPECT_TRUE(header.next() && header.getInt(0, homeHeader) && homeHeader == 0);
        EXPECT_EQ(rowsInFile(), failure.copied ? 3 : 1);
    }
}

} // namespace
