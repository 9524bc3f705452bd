#include "data/database/DeferredDatabaseActions.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An owner of one queued write: it records when its action ran and what it saw.
struct Writer {
    void write(Database& db)
    {
        ranAt.push_back(FakeClock::now() / 1'000'000'000);
        nestedIn = db.innermostTransaction() != nullptr;
        db.runStatement(sql);
        if (queuedWhileRunning) queuedWhileRunning->queue(db, 60);
    }

    void queue(Database& db, int delay) { promise = db.deferredActions().add(delay, {this, &Writer::write}); }

    std::string sql = "INSERT INTO t VALUES (1);";
    std::vector<std::int64_t> ranAt;
    bool nestedIn = false;
    Writer* queuedWhileRunning = nullptr;
    CallbackPromise promise;
};

int countStatements(unsigned, void* context, void*, void*)
{
    ++*static_cast<int*>(context);
    return 0;
}

class DeferredDatabaseActionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::setSeconds(0);
        ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER UNIQUE);"));
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &countStatements, &statements);
    }

    int rows()
    {
        SQLStatement count(db, "SELECT count(*) FROM t;");
        std::int32_t n = -1;
        count.next();
        count.getInt(0, n);
        return n;
    }

    CallbackService callbacks{&FakeClock::now};
    Database db{":memory:", &callbacks};
    int statements = 0;
};

TEST_F(DeferredDatabaseActionsTest, AnEqualDelayJoinsTheBatchWithoutPostponingIt)
{
    Writer first;
    Writer second;
    second.sql = "INSERT INTO t VALUES (2);";
    first.queue(db, 60);
    FakeClock::runUntil(callbacks, 30);
    second.queue(db, 60);
    FakeClock::runUntil(callbacks, 59);
    EXPECT_TRUE(first.ranAt.empty());
    FakeClock::runUntil(callbacks, 60);
    EXPECT_EQ(first.ranAt, std::vector<std::int64_t>{60});
    EXPECT_EQ(second.ranAt, std::vector<std::int64_t>{60});
    EXPECT_TRUE(first.nestedIn);
    EXPECT_TRUE(second.nestedIn);
    EXPECT_FALSE(first.promise.isActive());
    EXPECT_FALSE(second.promise.isActive());
    EXPECT_EQ(rows(), 2);
}

// A change every 10 s, each of another owner: the stream never pauses, and still every
// change is written within its own delay of its arrival.
TEST_F(DeferredDatabaseActionsTest, AStreamOfChangesIsWrittenWithinEachChangesDelay)
{
    for (const int delay : {60, 600}) {
        SCOPED_TRACE(delay);
        FakeClock::setSeconds(0);
        std::vector<Writer> writers(3 * delay / 10);
        for (std::size_t i = 0; i < writers.size(); ++i) {
            FakeClock::runUntil(callbacks, std::int64_t(i) * 10);
            writers[i].sql = "SELECT 1;";
            writers[i].queue(db, delay);
        }
        for (std::int64_t second = std::int64_t(writers.size()) * 10; second <= std::int64_t(writers.size()) * 10 + delay;
             second += 10)
            FakeClock::runUntil(callbacks, second);
        for (std::size_t i = 0; i < writers.size(); ++i) {
            ASSERT_EQ(writers[i].ranAt.size(), 1u) << i;
            EXPECT_LE(writers[i].ranAt[0], std::int64_t(i) * 10 + delay) << i;
        }
    }
}

TEST_F(DeferredDatabaseActionsTest, ShorterDelayBringsTheRunForwardAndLongerNeverPushesItBack)
{
    struct Case {
        int firstDelay;
        int secondDelay;
        std::int64_t runsAt;
    };
    for (const Case& c : {Case{600, 60, 70}, Case{60, 600, 60}, Case{600, 600, 600}}) {
        SCOPED_TRACE(c.firstDelay);
        FakeClock::setSeconds(0);
        Writer first;
        Writer second;
        first.sql = second.sql = "SELECT 1;";
        first.queue(db, c.firstDelay);
        FakeClock::runUntil(callbacks, 10);
        second.queue(db, c.secondDelay);
        FakeClock::runUntil(callbacks, c.runsAt - 1);
        EXPECT_TRUE(first.ranAt.empty());
        FakeClock::runUntil(callbacks, c.runsAt);
        EXPECT_EQ(first.ranAt, std::vector<std::int64_t>{c.runsAt});
        FakeClock::runUntil(callbacks, 1000);
        EXPECT_EQ(first.ranAt.size(), 1u);
    }
}

TEST_F(DeferredDatabaseActionsTest, WithdrawnActionDoesNotRun)
{
    Writer kept;
    Writer withdrawn;
    kept.queue(db, 60);
    withdrawn.queue(db, 60);
    withdrawn.promise.cancel();
    FakeClock::runUntil(callbacks, 60);
    EXPECT_EQ(kept.ranAt.size(), 1u);
    EXPECT_TRUE(withdrawn.ranAt.empty());
}

TEST_F(DeferredDatabaseActionsTest, FlushRunsNowAndANewWriteStartsANewBatch)
{
    statements = 0;
    db.deferredActions().flush();
    EXPECT_EQ(statements, 0);

    Writer writer;
    writer.queue(db, 60);
    db.deferredActions().flush();
    EXPECT_EQ(writer.ranAt, std::vector<std::int64_t>{0});
    EXPECT_FALSE(writer.promise.isActive());
    FakeClock::runUntil(callbacks, 60);
    EXPECT_EQ(writer.ranAt.size(), 1u);

    writer.sql = "INSERT INTO t VALUES (2);";
    writer.queue(db, 60);
    FakeClock::runUntil(callbacks, 119);
    EXPECT_EQ(writer.ranAt.size(), 1u);
    FakeClock::runUntil(callbacks, 120);
    EXPECT_EQ(writer.ranAt.size(), 2u);
}

// A flush that finds only a withdrawn action still ends the batch's schedule: the next action
// runs at its own delay, neither at the old deadline nor never.
TEST_F(DeferredDatabaseActionsTest, AFlushOfAWithdrawnBatchLeavesNoDeadlineBehind)
{
    Writer withdrawn;
    withdrawn.queue(db, 60);
    withdrawn.promise.cancel();
    statements = 0;
    EXPECT_TRUE(db.deferredActions().flush());
    EXPECT_EQ(statements, 0);

    FakeClock::runUntil(callbacks, 10);
    Writer next;
    next.queue(db, 600);
    FakeClock::runUntil(callbacks, 60);
    EXPECT_TRUE(next.ranAt.empty());
    FakeClock::runUntil(callbacks, 609);
    EXPECT_TRUE(next.ranAt.empty());
    FakeClock::runUntil(callbacks, 610);
    EXPECT_EQ(next.ranAt, std::vector<std::int64_t>{610});
}

// An action queued by an action of the running batch goes with the batch, unrun.
TEST_F(DeferredDatabaseActionsTest, AnActionQueuedDuringTheRunIsDroppedUnrun)
{
    Writer late;
    Writer first;
    first.queuedWhileRunning = &late;
    first.queue(db, 60);
    EXPECT_TRUE(db.deferredActions().flush());
    EXPECT_EQ(first.ranAt.size(), 1u);
    EXPECT_FALSE(late.promise.isActive());
    FakeClock::runUntil(callbacks, 1000);
    EXPECT_TRUE(late.ranAt.empty());
    EXPECT_EQ(rows(), 1);
}

// Nothing can store the writes of a closed database: its batch is called, lost with one line
// and never tried again.
TEST_F(DeferredDatabaseActionsTest, AClosedDatabaseLosesItsBatch)
{
    Writer writer;
    writer.queue(db, 60);
    ASSERT_TRUE(db.close());
    const std::string log = captured([&] { EXPECT_FALSE(db.deferredActions().flush()); });
    EXPECT_NE(log.find("Database: deferred writes lost: the database is not open\n"), std::string::npos) << log;
    EXPECT_EQ(writer.ranAt.size(), 1u);
    EXPECT_FALSE(writer.promise.isActive());
    captured([&] { FakeClock::runUntil(callbacks, 2000); });
    EXPECT_EQ(writer.ranAt.size(), 1u);
}

TEST_F(DeferredDatabaseActionsTest, FailingActionDoesNotStopTheBatch)
{
    Writer failing;
    Writer succeeding;
    ASSERT_TRUE(db.runStatement("INSERT INTO t VALUES (1);"));
    succeeding.sql = "INSERT INTO t VALUES (2);";
    failing.queue(db, 60);
    succeeding.queue(db, 60);
    testing::internal::CaptureStdout();
    db.deferredActions().flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("SQL error while stepping: constraint failed"), std::string::npos);
    EXPECT_EQ(succeeding.ranAt.size(), 1u);
    EXPECT_EQ(rows(), 2);
}

TEST(DeferredDatabaseActionsEnd, DatabaseEndRunsNothingAndEmptiesEveryPromise)
{
    CallbackService callbacks{&FakeClock::now};
    Writer writer;
    {
        Database db(":memory:", &callbacks);
        writer.queue(db, 60);
    }
    EXPECT_FALSE(writer.promise.isActive());
    FakeClock::runUntil(callbacks, 1000);
    EXPECT_TRUE(writer.ranAt.empty());
}

int rowsOf(Database& db)
{
    SQLStatement count(db, "SELECT count(*) FROM t;");
    std::int32_t n = -1;
    count.next();
    count.getInt(0, n);
    return n;
}

// A commit refused for a lock (another connection still reads the file) stores nothing: the
// batch stays queued and the next run stores it.
TEST(DeferredDatabaseActionsCommit, ARefusedCommitKeepsTheBatchForTheNextRun)
{
    ScratchFolder scratch;
    CallbackService callbacks{&FakeClock::now};
    Database db(scratch.file("live.sqlite"), &callbacks);
    Database reader(scratch.file("live.sqlite"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (0);"));
    SQLStatement reading(reader, "SELECT v FROM t;");
    ASSERT_TRUE(reading.next());
    Writer first;
    Writer second;
    second.sql = "INSERT INTO t VALUES (2), (3);";
    first.queue(db, 60);
    second.queue(db, 60);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.deferredActions().flush());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Database: deferred writes could not be stored: kept, to be tried again in 30 s\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(first.promise.isActive());
    EXPECT_TRUE(second.promise.isActive());
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(rowsOf(db), 1);
    ASSERT_TRUE(reading.reset());
    EXPECT_TRUE(db.deferredActions().flush());
    EXPECT_FALSE(first.promise.isActive());
    EXPECT_EQ(rowsOf(db), 4);
}

// A batch whose write the storage failed is not committed without it: it stays queued, runs
// again after a back-off while the disk is full, and is stored once the disk takes it.
TEST(DeferredDatabaseActionsStorage, ABatchTheStorageFailedRunsAgainUntilItIsStored)
{
    FailingVfs vfs;
    ScratchFolder scratch;
    FakeClock::setSeconds(0);
    CallbackService callbacks{&FakeClock::now};
    Database db(scratch.file("live.sqlite"), &callbacks);
    ASSERT_TRUE(db.exec(Database::OPEN_TIME_SCRIPT));
    ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER UNIQUE);"));
    Writer writer;
    Writer other;
    other.sql = "INSERT OR REPLACE INTO t VALUES (2);";
    writer.queue(db, 60);
    other.queue(db, 60);
    vfs.failWritesFrom(1);
    testing::internal::CaptureStdout();
    FakeClock::runUntil(callbacks, 60);
    FakeClock::runUntil(callbacks, 90);
    const std::string log = testing::internal::GetCapturedStdout();
    // Each failed try stops at the batch's first action, whose write fails: which of the two that
    // is follows the addresses of their handles, which differ from one build to another.
    std::vector<std::int64_t> failedTries = writer.ranAt;
    failedTries.insert(failedTries.end(), other.ranAt.begin(), other.ranAt.end());
    std::sort(failedTries.begin(), failedTries.end());
    EXPECT_EQ(failedTries, (std::vector<std::int64_t>{60, 90}));
    EXPECT_NE(log.find("kept, to be tried again in 30 s"), std::string::npos) << log;
    EXPECT_NE(log.find("kept, to be tried again in 60 s"), std::string::npos) << log;
    EXPECT_TRUE(writer.promise.isActive());
    EXPECT_TRUE(other.promise.isActive());
    vfs.heal();
    FakeClock::runUntil(callbacks, 150);
    ASSERT_FALSE(writer.ranAt.empty());
    ASSERT_FALSE(other.ranAt.empty());
    EXPECT_EQ(writer.ranAt.back(), 150);
    EXPECT_EQ(other.ranAt.back(), 150);
    EXPECT_FALSE(writer.promise.isActive());
    EXPECT_FALSE(other.promise.isActive());
    EXPECT_EQ(rowsOf(db), 2);
    EXPECT_TRUE(db.deferredActions().flush());
}

// A write whose statement could not be prepared, because the read of the schema failed, never
// ran: the batch is not committed without it, and stores it once the file reads again.
TEST(DeferredDatabaseActionsStorage, AWriteAFailedReadKeptFromBeingPreparedStaysQueued)
{
    FailingVfs vfs;
    ScratchFolder scratch;
    {
        Database creator(scratch.file("live.sqlite"));
        ASSERT_TRUE(creator.exec("CREATE TABLE t (v INTEGER UNIQUE);"));
    }
    CallbackService callbacks{&FakeClock::now};
    // A new connection reads the schema when it prepares its first statement on a table.
    Database db(scratch.file("live.sqlite"), &callbacks);
    Writer writer;
    writer.queue(db, 60);
    vfs.failReads(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.deferredActions().flush());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error while preparing statement: disk I/O error"), std::string::npos) << log;
    EXPECT_NE(log.find("deferred writes could not be stored: kept"), std::string::npos) << log;
    EXPECT_EQ(writer.ranAt.size(), 1u);
    EXPECT_TRUE(writer.promise.isActive());
    EXPECT_EQ(db.readFailures(), 1u);
    EXPECT_TRUE(db.deferredActions().flush());
    EXPECT_EQ(writer.ranAt.size(), 2u);
    EXPECT_EQ(rowsOf(db), 1);
}

} // namespace
