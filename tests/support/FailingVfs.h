#pragma once

#include <memory>

// SQLite's default file system with failures a test switches on: the writes from the n-th on
// fail as on a full disk (SQLITE_FULL), or one sync fails as on worn storage
// (SQLITE_IOERR_FSYNC), and reads after it may fail too. Registered as the default for its life,
// so every database the test opens meanwhile goes through it; it passes everything through until
// a failure is asked for.
// Counts start at the call that asks: 1 is the next write or sync. Every database opened through
// it closes before it ends. Main thread only.
class FailingVfs {
public:
    // Which files a write failure hits.
    enum class Files { databaseAndJournal, databaseOnly };

    FailingVfs();
    ~FailingVfs();
    FailingVfs(const FailingVfs&) = delete;
    FailingVfs& operator=(const FailingVfs&) = delete;

    // Every write from the n-th on fails, until `heal`.
    void failWritesFrom(int n, Files files = Files::databaseAndJournal);
    // The n-th sync fails; the others pass.
    void failSync(int n);
    // The next sync of the database file fails: a commit before its commit point.
    void failDatabaseSync();
    // The journal's sync right after its header was zeroed fails: the commit has taken effect
    // in the file, yet SQLite reports it failed.
    void failSyncAfterCommitPoint();
    // Once a sync has failed, the next n reads of the database file fail (SQLITE_IOERR_READ): the
    // storage then cannot tell what it holds for a while.
    void failReadsAfterFailedSync(int n);
    // The next commit's sync fails, past its commit point (the file holds the commit) or before
    // it, and the file's reads fail for long after: the commit's outcome cannot be told meanwhile.
    void failCommitThenReads(bool pastCommitPoint);
    // The next n reads of the database file fail (SQLITE_IOERR_READ).
    void failReads(int n);
    // Every call passes again.
    void heal();

    // Writes and syncs seen since the last request or heal.
    int writes() const;
    int syncs() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
