/*
 * Kills a process while it commits to an SQLite file and checks what the file holds afterwards. In
 * each round a forked child writes batches and sends the id of each through a pipe after its
 * commit; the parent waits a random time, kills the child, collects the ids and opens the file
 * again. The file and the set of reported ids carry over from round to round, so later rounds also
 * check earlier batches.
 */
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

constexpr int PARTS = 3;

void openConfigured(Database& db)
{
    ASSERT_TRUE(db.isOpen());
    ASSERT_TRUE(db.exec(Database::OPEN_TIME_SCRIPT));
}

// The child: commits batches of several statements as fast as it can and reports the
// id of every batch once its commit has returned.
[[noreturn]] void writeUntilKilled(const std::string& path, std::int64_t firstId, int reportFd)
{
    Database db(path);
    // _exit() ends the child without running the exit handlers and buffers inherited from the test
    // process; the codes 2, 3 and 4 tell the parent which step failed.
    if (!db.exec(Database::OPEN_TIME_SCRIPT)) _exit(2);
    const std::string payload(3000, 'x');
    for (std::int64_t id = firstId;; ++id) {
        Transaction transaction(db);
        SQLStatement insert(db, "INSERT INTO batch (id, part, payload) VALUES (?1, ?2, ?3);");
        bool ok = transaction.isActive() && insert.isValid();
        for (int part = 0; ok && part < PARTS; ++part) {
            ok = insert.reset() && insert.bindInt64(1, id) && insert.bindInt(2, part) &&
                 insert.bindText(3, payload, false) && insert.step();
        }
        ok = ok && db.runStatement("UPDATE counter SET n = n + 1;");
        // The last step is not followed by a reset, so the statement is dropped before the commit.
        insert = SQLStatement();
        if (!ok || !transaction.commit()) _exit(3);
        // A pipe write this small is atomic, so a kill leaves whole ids only. A kill between the
        // commit and this line leaves a stored batch that was never reported.
        if (write(reportFd, &id, sizeof id) != sizeof id) _exit(4);
    }
}

std::set<std::int64_t> readReports(int fd)
{
    std::set<std::int64_t> ids;
    std::int64_t id = 0;
    while (read(fd, &id, sizeof id) == sizeof id) ids.insert(id);
    return ids;
}

// After every kill the file opens, is sound, holds every batch the child reported and
// no part of a batch that did not commit.
TEST(DatabaseCrash, KilledWriterLosesNothingItReportedCommitted)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("storage.sqlite");
    {
        Database db(path);
        openConfigured(db);
        ASSERT_TRUE(db.exec("CREATE TABLE batch (id INTEGER NOT NULL, part INTEGER NOT NULL, payload TEXT NOT NULL,"
                            " PRIMARY KEY (id, part));"
                            "CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0);"));
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMicroseconds(0, 60000);
    std::set<std::int64_t> reported;
    std::int64_t nextId = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(report[0]);
            writeUntilKilled(path, nextId, report[1]);
        }
        // The parent has to close its copy of the write end, or readReports() would wait forever
        // for the end of the pipe.
        close(report[1]);
        // A loaded machine may not let a child reach its first commit within the longest
        // delay: until one has, a round waits for it, so that writers at work are killed.
        std::set<std::int64_t> ids;
        // This read takes the id out of the pipe, so it is put into `ids` by hand.
        if (std::int64_t first = 0; reported.empty() && read(report[0], &first, sizeof first) == sizeof first)
            ids.insert(first);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ids.merge(readReports(report[0]));
        close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << WEXITSTATUS(status);
        reported.insert(ids.begin(), ids.end());

        Database db(path);
        openConfigured(db);
        SQLStatement integrity(db, "PRAGMA integrity_check;");
        std::string verdict;
        ASSERT_TRUE(integrity.next());
        integrity.getText(0, verdict);
        ASSERT_EQ(verdict, "ok");

        SQLStatement batches(db, "SELECT id, count(*) FROM batch GROUP BY id ORDER BY id;");
        std::set<std::int64_t> stored;
        while (batches.next()) {
            std::int64_t id = 0;
            std::int64_t parts = 0;
            batches.getInt64(0, id);
            batches.getInt64(1, parts);
            EXPECT_EQ(parts, PARTS) << "batch " << id << " is incomplete";
            stored.insert(id);
        }
        // Only this direction is checked, because a batch may be stored without having been
        // reported.
        for (std::int64_t id : reported) EXPECT_TRUE(stored.count(id)) << "reported batch " << id << " is lost";
        SQLStatement counter(db, "SELECT n FROM counter;");
        std::int64_t n = -1;
        ASSERT_TRUE(counter.next());
        counter.getInt64(0, n);
        // The counter rises in the same transaction as the batch, so a difference would mean that
        // a transaction was applied in part.
        EXPECT_EQ(n, static_cast<std::int64_t>(stored.size()));
        // Continues after the highest stored id, not the highest reported one: an unreported batch
        // has used its id too, and the primary key would refuse it again.
        if (!stored.empty()) nextId = *stored.rbegin() + 1;
    }
    // If no child ever committed, the checks above would pass without having tested anything.
    EXPECT_FALSE(reported.empty());
    RecordProperty("batches", static_cast<int>(reported.size()));
}

} // namespace
