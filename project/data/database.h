#pragma once

#include "data/database/CachedStatement.h"
#include "data/database/ChangeRecorder.h"
#include "data/database/DeferredDatabaseActions.h"
#include "util/StringView.h"

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
class CallbackService;
class SQLStatement;
class Transaction;

// Whether a change reached the file, as the file tells it. SQLite may report a commit or a copy
// failed after its commit point, with the change in the file; when the file then cannot be read,
// it cannot tell either way, which is neither a failure nor a success.
enum class StorageOutcome { stored, notStored, unknown };

// How a take-back of a change the file holds (Database::takeBackUnsettledCommit) ended: the file
// no longer holds the change; the disk is full, or the storage refused it otherwise (the file still
// holds the change); the file cannot tell, now of the take-back's own commit; or the record cannot
// put a row back (the change wrote the schema, which no row shows, or a table it changed could not
// be read), which no later try mends.
enum class TakeBackOutcome : std::uint8_t { done, diskFull, refused, unknown, impossible };

// One SQLite connection. Every SQL access of the system goes through one of these:
// statements prepare on its handle, savepoint transactions stack on it, batched writes
// wait in its deferred actions. Failures are logged (tag "Database") and returned as
// false; nothing throws. Main thread only.
class Database {
public:
    // Configures a freshly opened database; the live file, a restored file and the
    // in-memory database of a factory reset run it right after opening.
    static constexpr HL::CStringLiteralView OPEN_TIME_SCRIPT =
        "\n"
        "PRAGMA page_size = 1024;\n"
        "PRAGMA journal_mode = PERSIST;\n"
        "PRAGMA synchronous = FULL;\n"
        "PRAGMA locking_mode = EXCLUSIVE;\n"
        "PRAGMA journal_size_limit = 1048576;\n"
        "PRAGMA foreign_keys = ON;\n";

    // Opens (or creates) the file. The deferred actions schedule their runs on
    // `callbacks`; without one they wait for an explicit flush.
    explicit Database(HL::CStringView path, CallbackService* callbacks = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isOpen() const { return connection_ != nullptr; }
    sqlite3* handle() const { return connection_; }
    // True when closed afterwards; a connection with statements still prepared stays open.
    bool close();

    // Runs a whole script.
    bool exec(HL::CStringView script);
    // Prepares, steps once and finalizes the first statement of the text.
    bool runStatement(HL::TemporaryStringView sql);
    // Runs the script inside its own transaction and commits it.
    bool execInTransaction(HL::CStringView script);

    // The setting of "PRAGMA foreign_keys;" (1 enforced, 0 not); false when unreadable.
    bool foreignKeysEnabled(int& out);
    // "PRAGMA user_version;", or -1 when it cannot be read.
    int userVersion() const;
    std::int64_t lastInsertRowId() const;
    // The number of rows the last statement changed.
    int changes() const;
    // The number of rows changed since the connection opened.
    std::int64_t totalChanges() const;
    // Whether the connection is inside a transaction (SQLite's autocommit is off).
    bool inTransaction() const;
    // Commits no transaction made, on any connection since the process began: a statement or
    // script that wrote while none was open, which SQLite committed by itself. Such a commit cannot
    // tell an outcome the file leaves unknown, so none may write the home. Each is logged as an
    // error with the statements that ran, and refused (rolled back, its statement failing) in builds
    // with assertions.
    static std::uint64_t unguardedCommits() { return unguardedCommits_.load(std::memory_order_relaxed); }

    // Every statement that runs past `budget` from now is interrupted and fails: what a file
    // holds (a view over an endless query, a trigger) cannot then keep the main thread.
    void limitRunTime(std::chrono::milliseconds budget);

    // Copies the whole main database of `source` over this one (SQLite's online backup).
    bool replaceWith(const Database& source);
    // The same, for a copy whose outcome must be known: SQLite may report it failed after its
    // commit point, with `source` in the file. The copy moves the file's schema cookie one on from
    // what it was, whatever `source` holds, so after a failed copy the file is asked for it. A copy
    // whose outcome the file cannot tell makes the outcome unknown (see outcomeUnknown).
    StorageOutcome replaceWithWitnessed(const Database& source);

    // Where the connection stands with its file: every change's outcome known, or one change the
    // file may or may not hold, each with what tells, once the file reads again, whether it does:
    // - unknownCommit: a commit of this connection; its marker (stored when the file holds it),
    //   and its recorded rows, to take it back out of a file that holds it;
    // - unknownTakeBack: the commit that takes such a change back out of the file; its marker (the
    //   change stays held until the file holds that marker), and the change's rows still;
    // - unknownOwnWork: a commit of the hub's own work made again whole, writing the same rows, once
    //   the outcome is known (RepeatedWork); its marker. A file that holds it keeps it: nothing is
    //   taken back;
    // - unknownCopy: a whole home copied over the file; the schema cookie from before the copy
    //   (stored when the file's has moved on), none when the copy is known to be in the file and
    //   only the home it replaced could not end yet;
    // - unreadHome: the file holds what memory lacks (a home that could not be read whole); any
    //   read of the file tells that it can be read again.
    enum class Outcome { known, unknownCommit, unknownTakeBack, unknownOwnWork, unknownCopy, unreadHome, count };
    Outcome outcome() const { return outcome_.state; }

    // A change whose outcome the file could not tell: the file may hold a change that what the
    // process keeps in memory does not, or lack one it holds. From then on nothing writes the file
    // through this connection (SQLite's query_only: every write fails as read-only; a commit is
    // refused should that flag fail to be set), so that no write made from memory that may not
    // match the file lands in it, until the owner of that memory has asked the file (askWitness),
    // made memory match it and says so with `outcomeKnown`. Never left by itself: only reading the
    // file tells. `onOutcomeUnknown` is told each time it begins.
    bool outcomeUnknown() const { return outcome_.state != Outcome::known; }
    // `witness` as told above; an unknown commit's rows are the ones recorded by its transaction.
    void noteOutcomeUnknown(HL::TemporaryStringView why, Outcome state, std::optional<std::int32_t> witness = {});
    // `why` the change's outcome no longer matters when the file did not tell it (the file was
    // found damaged, and takes no write from then on).
    void outcomeKnown(HL::TemporaryStringView why = "the file tells the change's outcome");
    // A file found damaged or unreadable takes no write through this connection (query_only, as
    // for an outcome the file cannot tell), until `false` says it is whole again: a restore's or a
    // reset's copy over it went through. SQLite's copy itself takes no heed of it (replaceWith).
    void keepWritesOutOfDamagedFile(bool out);
    void onOutcomeUnknown(std::function<void()> handler) { outcomeUnknownHandler_ = std::move(handler); }
    // While the outcome is unknown: whether the file holds the change, as its witness reads now;
    // unknown while the file cannot be read. One read, logged by nobody: it is asked again and
    // again while the storage fails, and its asker says what it found.
    StorageOutcome askWitness();
    // The hub's own work (nobody asked for it, so nobody can ask for it again) that is made again,
    // whole, once the outcome is known when its commit meets an outcome the file cannot tell, and
    // that then writes the same rows again (a timer's end, a mode's press): a file found to hold
    // such a commit keeps it (unknownOwnWork). Taken back out of the file, the work would be in
    // neither the file nor memory until it is made again, so that a process that ends between the
    // two would lose it, or, for a timer whose action went out, run it again at its next start.
    // Held around the work's writes, outside any transaction: it marks the commits made meanwhile.
    class RepeatedWork {
    public:
        // None marks nothing: a store without a file.
        explicit RepeatedWork(Database* database) : database_(database)
        {
            if (database_) ++database_->repeatedWork_;
        }
        ~RepeatedWork()
        {
            if (database_) --database_->repeatedWork_;
        }
        RepeatedWork(const RepeatedWork&) = delete;
        RepeatedWork& operator=(const RepeatedWork&) = delete;

    private:
        Database* database_;
    };

    // Takes the commit whose outcome was unknown, and which the file turned out to hold, back out
    // of the file in a commit of its own, so that the file holds what memory holds: memory rolled
    // the change back when its outcome became unknown. Writes nothing else, and each refusal logs
    // only its first line (the asker says the rest, at its pace): the outcome stays unknown until
    // the caller says it is known.
    TakeBackOutcome takeBackUnsettledCommit();
    // Statements on this connection whose read the storage failed (a step or a preparation, as
    // SQLite reports it), since it opened: a load that met one may have left part of the file out.
    // A write the storage refused does not count: it leaves nothing out of what was read.
    std::uint64_t readFailures() const { return readFailures_; }
    // Every failure the storage caused on this connection, a write's and a failed open's too: a
    // file left closed after one was never read.
    std::uint64_t storageFailures() const { return storageFailures_; }
    // Those of the storage failures where SQLite found the file's content wrong (SQLITE_CORRUPT,
    // SQLITE_NOTADB) rather than failed to read or write it.
    std::uint64_t damageReports() const { return damageReports_; }
    // SQLite's reason why the constructor could not open or make the file (SQLITE_CANTOPEN: a
    // folder missing, a right lacking); null when it did, or when it failed to read it.
    const char* openFailure() const { return openFailure_; }

    // Trades the connections, with the statements cached on them (`cachedStatement`) and the commit
    // marker each knows its file to hold, between two databases for its life: every holder of either
    // object then reads and writes the other's database, and a commit on either writes the marker
    // its file does not hold; its end trades them back. Only where neither has a transaction open,
    // as a transaction belongs to its object's connection: else nothing is traded, and it says so.
    class ConnectionExchange {
    public:
        ConnectionExchange(Database& first, Database& second);
        ~ConnectionExchange();
        ConnectionExchange(const ConnectionExchange&) = delete;
        ConnectionExchange& operator=(const ConnectionExchange&) = delete;
        bool exchanged() const { return exchanged_; }

    private:
        void swap();

        Database& first_;
        Database& second_;
        bool exchanged_;
    };

    // The statement of a fixed text, prepared on the first call and kept until the
    // connection closes, for queries run once per loaded object; null when it cannot be
    // prepared. The text is known by its address. The borrower finishes with it before the
    // next borrower of the same text.
    CachedStatement cachedStatement(HL::CStringLiteralView sql);

    DeferredDatabaseActions& deferredActions() { return deferredActions_; }

    // The transaction the statements now run in, or null outside one.
    Transaction* innermostTransaction() const { return transactions_.empty() ? nullptr : transactions_.back(); }
    // The storage failed a statement of the open transactions, or kept one from being prepared
    // (see noteFailure, notePreparationFailure): none of them commits, and a batch of writes
    // stops there.
    bool storageFailed() const { return storageFailed_; }

private:
    // What `Transaction` keeps here: its stack, and the commit's witness.
    friend class Transaction;
    // The statement layer tells every failed step and preparation (noteFailure,
    // notePreparationFailure).
    friend class SQLStatement;

    // Told by the statement layer of every statement on this connection that failed. A write
    // that failed because the storage did (see database.cpp) leaves the open transactions
    // incomplete in a way their callers may not see, so none of them may commit: each
    // transaction's end then rolls back and its undos run. SQLite itself may have given up the
    // whole transaction on such a failure, a read's too; its savepoints are then opened again, so
    // that the statements that follow do not reach the file one by one and the ends unwind as
    // usual. Const because a read reports too, whoever holds the connection.
    void noteFailure(int result, bool write) const;
    // Told by the statement layer of a statement that could not be prepared. One the storage
    // kept from being prepared (the schema could not be read) may have been a write of the open
    // transactions, which then never ran: as after a write the storage failed, none of them may
    // commit. It counts as a read (countStorageFailure).
    void notePreparationFailure(int result) const;
    // Counts a failure the storage caused (storageFailures), and in readFailures unless it came
    // from a write or from a transaction's own statement; a failed preparation counts as a read.
    void countStorageFailure(int result, bool write) const;
    void reopenSavepoints(bool write) const;
    // Opens a savepoint for each open transaction where SQLite has ended its own transaction.
    void keepSavepointsOpen() const;
    // The outermost transaction began, or the last one ended.
    void transactionsBegan();
    void transactionsEnded();
    // The one setter of SQLite's query_only, which it sets from what keeps writes out of the
    // file (writesKeptOut), logging each change. False, logged, when the flag cannot be set.
    bool keepWritesOut();
    // While the outcome is unknown (but for the take-back's own writes), and while the file is
    // damaged, no write reaches the file.
    bool writesKeptOut() const { return (outcomeUnknown() && !outcome_.takingBack) || damagedFile_; }
    // The one change of outcome_: logs it with `why`, keeps writes out of the file while the
    // outcome is unknown, tells onOutcomeUnknown as it begins, and checks what the state promises.
    void changeOutcome(Outcome next, HL::TemporaryStringView why, std::optional<std::int32_t> witness,
                       ChangeRecorder unsettled);
    // Whether a commit may write the file now: not while the outcome is unknown, but for the
    // take-back's own.
    bool writesLetIn() const { return outcome_.state == Outcome::known || outcome_.takingBack; }
    // Whether the outermost transaction's statements changed the file: rows, or the schema.
    bool transactionWrote() const { return totalChanges() != changesAtBegin_ || scriptRan_; }

    // The outermost commit's witness: SQLite may report a commit failed after its commit point,
    // with the change in the file; whether it took effect cannot be told from the journal,
    // which SQLite's own rollback zeroes as the commit does. So a transaction that changed the
    // file also moves a marker in the file's header (its application id, which nothing else
    // uses), and after a failed commit the file is asked for it. Empty when the transaction
    // changed nothing, so that it stays a commit that writes nothing, or the marker could not
    // be written. For the outermost transaction, before its release.
    std::optional<std::int32_t> writeCommitMarker();
    // The outermost release failed: its result is the storage's last failure.
    void noteCommitFailure();
    // The marker is in the file: its commit went through.
    void commitMarkerStored(std::int32_t marker) { fileMarker_ = marker; }
    // A commit (with this marker) whose outcome the file cannot tell: its recorded rows are kept to
    // take it back should the file hold it; a take-back's own is witnessed as one.
    void commitOutcomeUnknown(std::int32_t marker);
    // After a failed commit: whether the file holds the marker; empty when the file cannot be
    // read. SQLite has then either ended its transaction (rolled back, or committed past its
    // commit point), and reading plays back a journal still due; or kept it pending (a lock).
    std::optional<bool> holdsCommitMarker(std::int32_t marker);
    // A 32-bit value of the file's header as the file now holds it, read again while the
    // storage fails the read a few times; empty when it never reads (see rollbackPending_).
    std::optional<std::int32_t> readHeaderValue(const char* pragma);
    // One read of it, logging nothing.
    std::optional<std::int32_t> readHeaderOnce(const char* pragma);

    // The statement of a fixed text kept prepared on the connection, as `cachedStatement`; null
    // when it cannot be prepared. A transaction's own statements run often enough to be kept.
    SQLStatement* keptStatement(HL::CStringLiteralView sql);
    // Steps the kept statement once and makes it ready for the next use. Only a transaction's own
    // statements run so.
    bool runKept(HL::CStringLiteralView sql);

    static int pastDeadline(void* self);
    // SQLite's commit hook on the connection, told of every commit that writes.
    void watchCommits();
    static int onCommit(void* self);

    sqlite3* connection_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::pair<const char*, std::unique_ptr<SQLStatement>>> cachedStatements_;
    std::vector<Transaction*> transactions_;
    mutable bool storageFailed_ = false;
    // The result of the storage's last failure of a write of the open transactions or of their
    // commit: what tells a full disk from other refusals.
    mutable int lastStorageFailure_ = 0;
    // The outermost release runs: its failure is judged by the commit, not noted.
    bool committing_ = false;
    // A transaction's own statement runs (runKept): SQLite calls it one that only reads, but a
    // release or a rollback writes the file, and its failure is no failed read.
    bool runningTransactionStatement_ = false;
    // Rows changed on the connection when the outermost transaction began, and whether a script
    // ran in it since: what tells a transaction that changed the file.
    std::int64_t changesAtBegin_ = 0;
    bool scriptRan_ = false;
    // The commit marker the file holds, as far as this connection wrote or read it; empty when
    // it must be read. Nothing but this connection writes the file while it is open.
    std::optional<std::int32_t> fileMarker_;
    // Undos registered on this connection's transactions, which orders them.
    std::uint64_t undosRegistered_ = 0;
    // The last header read failed because SQLite could not write or sync the rollback of a hot
    // journal, which it plays back before any read: the journal still holds the pages from before
    // a change that never reached its commit point (the journal's header, zeroed at that point,
    // would not be hot), so that change is not in the file, whatever the read cannot show.
    bool rollbackPending_ = false;
    // Where the connection stands with its file (see Outcome), with what each state keeps. Changed
    // only by changeOutcome.
    struct OutcomeState {
        Outcome state = Outcome::known;
        std::optional<std::int32_t> witness;
        // An unknown commit's or take-back's: the rows of the commit to take back.
        ChangeRecorder unsettled;
        // The take-back's own transaction is open: its writes pass.
        bool takingBack = false;
        // How often the state changed: what tells a take-back whose own commit met an unknown outcome.
        std::uint64_t changes = 0;
    };
    OutcomeState outcome_;
    // The file was found damaged (keepWritesOutOfDamagedFile).
    bool damagedFile_ = false;
    // What query_only is set to on the connection (keepWritesOut).
    bool queryOnly_ = false;
    // How many RepeatedWork scopes are open: their commits are the hub's own work made again.
    int repeatedWork_ = 0;
    // The rows of the outermost transaction, recorded while it is open.
    ChangeRecorder recordedChanges_;
    std::function<void()> outcomeUnknownHandler_;
    // Counted across connections, whichever thread a test's connection runs on.
    static inline std::atomic<std::uint64_t> unguardedCommits_ = 0;
    mutable std::uint64_t readFailures_ = 0;
    mutable std::uint64_t storageFailures_ = 0;
    mutable std::uint64_t damageReports_ = 0;
    const char* openFailure_ = nullptr;
    // Built before the file is opened and destroyed after it is closed.
    DeferredDatabaseActions deferredActions_;
};
