#include "data/database.h"

#include "data/database/ConnectionOptions.h"
#include "data/database/FileCheck.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "util/KeyedRows.h"
#include "util/LogTags.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// How many virtual machine steps pass between two looks at the clock.
constexpr int stepsPerClockCheck = 10000;

// The results that mean a write did not reach the file because of the storage or the moment,
// not because of what it writes: a full disk, an I/O error (every extended code), a file that
// cannot be opened or has become read-only, no memory, a lock held elsewhere, a damaged file. A
// transaction missing such a write must not commit the rest. SQLITE_INTERRUPT belongs here
// too: the run-time limit cuts a statement off by the clock, whatever it writes, and SQLite
// then undoes it (often with the whole transaction), so what remains of a migration step or a
// batch is incomplete in the same way. A constraint, a type mismatch or an SQL error is not:
// it fails the same way each time, and the caller that sees the false decides.
constexpr std::array storageFailureResults = {SQLITE_NOMEM,     SQLITE_BUSY,     SQLITE_LOCKED,  SQLITE_READONLY,
                                              SQLITE_INTERRUPT, SQLITE_IOERR,    SQLITE_CORRUPT, SQLITE_FULL,
                                              SQLITE_CANTOPEN,  SQLITE_PROTOCOL, SQLITE_NOLFS,   SQLITE_NOTADB};

bool isStorageFailure(int result)
{
    const int primary = result & 0xff;
    return std::find(storageFailureResults.begin(), storageFailureResults.end(), primary) !=
           storageFailureResults.end();
}

// SQLite counts every allocation it makes, under a lock, for statistics this process never reads
// (its memory use and heap limits): compiling one statement makes dozens of them. The counting
// can only be turned off before SQLite is first used, so the first connection does it; SQLite
// refuses it later, changing nothing.
void keepNoAllocationStatistics()
{
    static const int result = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)result;
}

// Reads column 0 of the one row of a PRAGMA as a 32-bit integer.
bool readPragmaInt(const Database& database, HL::TemporaryStringView pragma, int& out)
{
    SQLStatement statement(database, pragma);
    return statement.isValid() && statement.next() && statement.getInt(0, out);
}

// The commit marker's statements. SQLite compiles a pragma into a program that runs once: one
// kept prepared is compiled again at its next run all the same, so keeping it buys nothing, and
// each is prepared where it runs. A pragma takes no parameter: the marker swaps between two
// values, each its own text, always the one the file does not hold.
constexpr HL::CStringLiteralView readCommitMarker = "PRAGMA application_id;";
constexpr HL::CStringLiteralView writeFirstMarker = "PRAGMA application_id = 1;";
constexpr HL::CStringLiteralView writeSecondMarker = "PRAGMA application_id = 2;";

// A commit no transaction made cannot tell an outcome the file leaves unknown: where assertions
// are compiled in, it is refused, so that the tests of such builds fail at the writer.
#ifdef NDEBUG
constexpr bool refuseUnguardedCommits = false;
#else
constexpr bool refuseUnguardedCommits = true;
#endif

// How often a value whose read the storage failed is read again before it counts as unknown.
constexpr int headerReadAttempts = 3;

// The witness of a copy is the file's own: a write into the copied database would cost its file a
// commit. The copy moves it one on from what the file held, whatever the source holds.
constexpr const char* schemaCookie = "PRAGMA schema_version;";

// How the file's header tells whether it holds the change whose outcome was unknown, and what
// it holds when the header cannot be read because a journal's playback failed: the playback of a
// change that never reached its commit point (see rollbackPending_). A state's name in the log.
struct OutcomeRow {
    Database::Outcome key;
    const char* name;
    const char* pragma;
    bool (*holds)(std::int32_t read, std::optional<std::int32_t> witness);
    StorageOutcome whileRollbackPending;
};

constexpr OutcomeRow outcomeRows[] = {
    {Database::Outcome::known, "known", readCommitMarker.c_str(),
     [](std::int32_t, std::optional<std::int32_t>) { return true; }, StorageOutcome::unknown},
    {Database::Outcome::unknownCommit, "unknown commit", readCommitMarker.c_str(),
     [](std::int32_t read, std::optional<std::int32_t> marker) { return read == marker; }, StorageOutcome::notStored},
    // The change is held until its take-back is.
    {Database::Outcome::unknownTakeBack, "unknown take-back", readCommitMarker.c_str(),
     [](std::int32_t read, std::optional<std::int32_t> marker) { return read != marker; }, StorageOutcome::stored},
    {Database::Outcome::unknownOwnWork, "unknown own work", readCommitMarker.c_str(),
     [](std::int32_t read, std::optional<std::int32_t> marker) { return read == marker; }, StorageOutcome::notStored},
    // Without the cookie from before, the copy is known to be in the file.
    {Database::Outcome::unknownCopy, "unknown copy", schemaCookie,
     [](std::int32_t read, std::optional<std::int32_t> before) { return read != before; }, StorageOutcome::notStored},
    // Any header read tells that the file reads again; a failed playback tells nothing of a home
    // that could not be read whole.
    {Database::Outcome::unreadHome, "unread home", readCommitMarker.c_str(),
     [](std::int32_t, std::optional<std::int32_t>) { return true; }, StorageOutcome::unknown},
};
static_assert(HL::rowsFollowKeys(
    outcomeRows, [](const OutcomeRow& row) { return row.key; }, std::size_t(Database::Outcome::count)));

// The failures of a read that are a write or a sync failing under it: only the playback of a hot
// journal writes while a read runs.
bool isFailedPlayback(int extendedResult)
{
    constexpr std::array playbackFailures = {SQLITE_FULL, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC,
                                             SQLITE_IOERR_DIR_FSYNC, SQLITE_IOERR_TRUNCATE};
    return std::find(playbackFailures.begin(), playbackFailures.end(), extendedResult) != playbackFailures.end();
}

} // namespace

Database::Database(HL::CStringView path, CallbackService* callbacks)
    : deferredActions_(this, callbacks)
{
    keepNoAllocationStatistics();
    if (const int result = sqlite3_open(path.c_str(), &connection_); result != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to set up sqlite: ", sqlite3_errmsg(connection_));
        // A read of the file that failed is no file that cannot be opened.
        if ((result & 0xff) == SQLITE_CANTOPEN) openFailure_ = sqlite3_errstr(result);
        // Nothing of the file can be read without its connection.
        countStorageFailure(result, false);
        close();
        return;
    }
    watchCommits();
}

Database::~Database()
{
    // Statements still prepared on the connection (one a caller still holds) keep it from
    // closing; it then goes as soon as the last of them is finalized, instead of staying
    // open for the life of the process.
    if (!close()) sqlite3_close_v2(connection_);
}

bool Database::close()
{
    if (!connection_) return true;
    // Prepared statements would keep the connection open.
    cachedStatements_.clear();
    const int result = sqlite3_close(connection_);
    if (result != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Error closing sqlite database: ", sqlite3_errstr(result));
        return false;
    }
    connection_ = nullptr;
    return true;
}

CachedStatement Database::cachedStatement(HL::CStringLiteralView sql)
{
    return CachedStatement(keptStatement(sql));
}

SQLStatement* Database::keptStatement(HL::CStringLiteralView sql)
{
    for (const auto& [text, statement] : cachedStatements_) {
        if (text == sql.c_str()) return statement.get();
    }
    auto statement = std::make_unique<SQLStatement>(*this, sql);
    if (!statement->isValid()) return nullptr;
    cachedStatements_.emplace_back(sql.c_str(), std::move(statement));
    return cachedStatements_.back().second.get();
}

bool Database::runKept(HL::CStringLiteralView sql)
{
    SQLStatement* statement = keptStatement(sql);
    if (!statement) return false;
    runningTransactionStatement_ = true;
    const bool ran = statement->step();
    runningTransactionStatement_ = false;
    // Ready for the next use; the result repeats the step's, which is logged already.
    sqlite3_reset(statement->handle());
    return ran;
}

bool Database::exec(HL::CStringView script)
{
    char* message = nullptr;
    const int result = sqlite3_exec(connection_, script.c_str(), nullptr, nullptr, &message);
    if (!transactions_.empty()) scriptRan_ = true;
    // A script may change a table's columns.
    recordedChanges_.forgetTables();
    if (result != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "SQLite error on exec: ", message ? message : "");
        noteFailure(result, true);
    }
    sqlite3_free(message);
    return result == SQLITE_OK;
}

bool Database::runStatement(HL::TemporaryStringView sql)
{
    SQLStatement statement(*this, sql);
    return statement.isValid() && statement.step();
}

bool Database::execInTransaction(HL::CStringView script)
{
    Transaction transaction(this);
    if (!transaction.isActive()) return false;
    if (!exec(script)) return false;
    return transaction.commit();
}

bool Database::foreignKeysEnabled(int& out)
{
    return readPragmaInt(*this, "PRAGMA foreign_keys;", out);
}

int Database::userVersion() const
{
    int version = -1;
    return readPragmaInt(*this, "PRAGMA user_version;", version) ? version : -1;
}

void Database::countStorageFailure(int result, bool write) const
{
    if (!isStorageFailure(result)) return;
    ++storageFailures_;
    if (isDamageReport(result)) ++damageReports_;
    if (!write && !runningTransactionStatement_) ++readFailures_;
}

void Database::noteFailure(int result, bool write) const
{
    // A commit and the playback of a journal write from statements that read nothing.
    countStorageFailure(result, write || committing_ || isFailedPlayback(sqlite3_extended_errcode(connection_)));
    if (committing_ || transactions_.empty() || !isStorageFailure(result)) return;
    // A read that failed leaves the writes before it whole, unless SQLite gave them up with it.
    const bool abandoned = sqlite3_get_autocommit(connection_) != 0;
    if (!write && !abandoned) return;
    storageFailed_ = true;
    lastStorageFailure_ = result;
    if (abandoned) reopenSavepoints(write);
}

void Database::notePreparationFailure(int result) const
{
    countStorageFailure(result, false);
    if (transactions_.empty() || !isStorageFailure(result)) return;
    storageFailed_ = true;
    lastStorageFailure_ = result;
    if (sqlite3_get_autocommit(connection_) != 0) reopenSavepoints(false);
}

void Database::reopenSavepoints(bool write) const
{
    HL::log(HL::LogLevel::error, HL::LogTag::database, "the storage failed a ", write ? "write" : "read",
            ": the open transaction was abandoned and is rolled back");
    keepSavepointsOpen();
}

void Database::keepSavepointsOpen() const
{
    if (!sqlite3_get_autocommit(connection_)) return;
    for (std::size_t level = 0; level < transactions_.size(); ++level) {
        // Not through the statement layer: a failure here must not report back into this.
        if (sqlite3_exec(connection_, "SAVEPOINT last;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    }
}

void Database::transactionsBegan()
{
    changesAtBegin_ = totalChanges();
    scriptRan_ = false;
    recordedChanges_.start(connection_);
}

void Database::transactionsEnded()
{
    storageFailed_ = false;
    recordedChanges_.stop();
}

std::optional<std::int32_t> Database::writeCommitMarker()
{
    // A transaction whose statements changed nothing commits without writing: the marker would
    // make it write a page and sync. Rows are what statements change; a script may change the
    // schema, which no row count shows.
    if (!transactionWrote()) return std::nullopt;
    if (sqlite3_txn_state(connection_, "main") != SQLITE_TXN_WRITE) return std::nullopt;
    if (!fileMarker_) {
        int current = 0;
        if (!readPragmaInt(*this, readCommitMarker, current)) return std::nullopt;
        fileMarker_ = current;
    }
    const std::int32_t marker = *fileMarker_ == 1 ? 2 : 1;
    SQLStatement write(*this, marker == 1 ? writeFirstMarker : writeSecondMarker);
    if (!write.isValid() || !write.step()) return std::nullopt;
    return marker;
}

void Database::noteCommitFailure()
{
    lastStorageFailure_ = sqlite3_extended_errcode(connection_);
}

void Database::commitOutcomeUnknown(std::int32_t marker)
{
    // Nothing but the take-back writes while the outcome is unknown.
    if (outcome_.takingBack) {
        changeOutcome(Outcome::unknownTakeBack,
                      "the commit that takes a change back out of the file reported an error and the file cannot be "
                      "read to tell whether it holds it",
                      marker, std::move(outcome_.unsettled));
        return;
    }
    // Made again whole, writing the same rows: a file that holds it keeps it, so no record is kept.
    if (repeatedWork_ > 0) {
        changeOutcome(Outcome::unknownOwnWork,
                      "the commit of the hub's own work reported an error and the file cannot be read to tell whether "
                      "it holds it",
                      marker, {});
        return;
    }
    // What a script changed in the schema no row shows.
    if (scriptRan_) recordedChanges_.missedChanges();
    changeOutcome(Outcome::unknownCommit,
                  "the commit reported an error and the file cannot be read to tell whether it holds it", marker,
                  std::move(recordedChanges_));
}

std::optional<bool> Database::holdsCommitMarker(std::int32_t marker)
{
    // A commit refused for a lock (busy) keeps its writes pending in the connection, where the
    // marker reads as written: nothing of them is in the file.
    if (sqlite3_txn_state(connection_, "main") == SQLITE_TXN_WRITE) return false;
    fileMarker_ = readHeaderValue(readCommitMarker.c_str());
    if (!fileMarker_) return rollbackPending_ ? std::optional<bool>(false) : std::nullopt;
    return *fileMarker_ == marker;
}

// Not through the statement layer: the open transactions have ended in SQLite, and a failed read
// here is no failure of theirs. The cached statements may still be held by their readers.
std::optional<std::int32_t> Database::readHeaderValue(const char* pragma)
{
    for (int attempt = 1; attempt <= headerReadAttempts; ++attempt) {
        if (const std::optional<std::int32_t> value = readHeaderOnce(pragma)) return value;
        HL::log(HL::LogLevel::error, HL::LogTag::database, "the storage failed a read of the file's header (",
                sqlite3_errmsg(connection_), "), attempt ", attempt, " of ", headerReadAttempts);
    }
    return std::nullopt;
}

std::optional<std::int32_t> Database::readHeaderOnce(const char* pragma)
{
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection_, pragma, -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    const bool read = result == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER;
    // Damage it meets is counted as any statement's, for the file to be looked at.
    if (result != SQLITE_ROW) countStorageFailure(result, false);
    const std::int32_t value = read ? sqlite3_column_int(statement, 0) : 0;
    rollbackPending_ = !read && isFailedPlayback(sqlite3_extended_errcode(connection_));
    sqlite3_finalize(statement);
    return read ? std::optional<std::int32_t>(value) : std::nullopt;
}

std::int64_t Database::lastInsertRowId() const
{
    return connection_ ? sqlite3_last_insert_rowid(connection_) : 0;
}

int Database::changes() const
{
    return connection_ ? sqlite3_changes(connection_) : 0;
}

std::int64_t Database::totalChanges() const
{
    return connection_ ? sqlite3_total_changes64(connection_) : 0;
}

bool Database::inTransaction() const
{
    return connection_ && sqlite3_get_autocommit(connection_) == 0;
}

void Database::limitRunTime(std::chrono::milliseconds budget)
{
    deadline_ = std::chrono::steady_clock::now() + budget;
    sqlite3_progress_handler(connection_, stepsPerClockCheck, &Database::pastDeadline, this);
}

void Database::watchCommits()
{
    if (connection_) sqlite3_commit_hook(connection_, &Database::onCommit, this);
}

// Every commit of the home is the outermost release of a transaction, which is open while it
// commits. Any other one is SQLite's own commit of a statement that wrote alone. The hook may only
// read the connection: the statements running now (the writer, or the script's) name it.
int Database::onCommit(void* self)
{
    const Database& database = *static_cast<const Database*>(self);
    if (!database.transactions_.empty()) return 0;
    unguardedCommits_.fetch_add(1, std::memory_order_relaxed);
    std::string running;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(database.connection_, nullptr); statement;
         statement = sqlite3_next_stmt(database.connection_, statement)) {
        if (!sqlite3_stmt_busy(statement) || sqlite3_stmt_readonly(statement)) continue;
        running += running.empty() ? "" : " ";
        running += sqlite3_sql(statement);
    }
    HL::log(HL::LogLevel::error, HL::LogTag::database, "a write committed outside a transaction",
            refuseUnguardedCommits ? " is refused: " : ": ", running);
    return refuseUnguardedCommits ? 1 : 0;
}

int Database::pastDeadline(void* self)
{
    return std::chrono::steady_clock::now() > static_cast<Database*>(self)->deadline_ ? 1 : 0;
}

bool Database::replaceWith(const Database& source)
{
    if (!isOpen() || !source.isOpen()) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "replaceWith() called, but one of the databases were not open");
        return false;
    }
    // SQLite's copy takes no heed of query_only.
    if (!writesLetIn()) {
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                "no copy lands in the file while a change's outcome is unknown");
        return false;
    }
    // The file's header becomes the source's, and its tables too.
    fileMarker_.reset();
    recordedChanges_.forgetTables();
    sqlite3_backup* backup = sqlite3_backup_init(connection_, "main", source.connection_, "main");
    if (!backup) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to copy database: ", sqlite3_errmsg(connection_));
        return false;
    }
    const int result = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (result != SQLITE_DONE) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to copy database: ", sqlite3_errstr(result));
        return false;
    }
    return true;
}

StorageOutcome Database::replaceWithWitnessed(const Database& source)
{
    // A closed database reads nothing: the copy refuses it, and no outcome is in doubt.
    if (!isOpen() || !source.isOpen()) return replaceWith(source) ? StorageOutcome::stored : StorageOutcome::notStored;
    const std::optional<std::int32_t> before = readHeaderValue(schemaCookie);
    // Without the cookie from before, nothing could tell the copy's outcome should it fail.
    if (!before) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "the file's header cannot be read: the copy is not made");
        return StorageOutcome::notStored;
    }
    if (replaceWith(source)) return StorageOutcome::stored;
    const std::optional<std::int32_t> after = readHeaderValue(schemaCookie);
    if (!after && rollbackPending_) return StorageOutcome::notStored;
    if (!after) {
        noteOutcomeUnknown("the copy reported an error and the file cannot be read to tell whether it holds it",
                           Outcome::unknownCopy, *before);
        return StorageOutcome::unknown;
    }
    if (*after == *before) return StorageOutcome::notStored;
    HL::log(HL::LogLevel::error, HL::LogTag::database, "the copy reported an error but is in the file");
    return StorageOutcome::stored;
}

StorageOutcome Database::askWitness()
{
    const OutcomeRow& row = outcomeRows[std::size_t(outcome_.state)];
    const std::optional<std::int32_t> read = readHeaderOnce(row.pragma);
    // A journal whose playback the storage refused holds the pages from before a change that
    // never reached its commit point (see rollbackPending_).
    if (!read && rollbackPending_) return row.whileRollbackPending;
    if (!read) return StorageOutcome::unknown;
    return row.holds(*read, outcome_.witness) ? StorageOutcome::stored : StorageOutcome::notStored;
}

void Database::noteOutcomeUnknown(HL::TemporaryStringView why, Outcome state, std::optional<std::int32_t> witness)
{
    changeOutcome(state, why, witness, {});
}

void Database::outcomeKnown(HL::TemporaryStringView why)
{
    if (outcomeUnknown()) changeOutcome(Outcome::known, why, {}, {});
}

void Database::keepWritesOutOfDamagedFile(bool out)
{
    damagedFile_ = out;
    keepWritesOut();
}

void Database::changeOutcome(Outcome next, HL::TemporaryStringView why, std::optional<std::int32_t> witness,
                             ChangeRecorder unsettled)
{
    const Outcome before = outcome_.state;
    HL::log(next == Outcome::known ? HL::LogLevel::info : HL::LogLevel::error, HL::LogTag::database, why, " (",
            outcomeRows[std::size_t(before)].name, " -> ", outcomeRows[std::size_t(next)].name, ")");
    unsettled.stop();
    ++outcome_.changes;
    outcome_.state = next;
    outcome_.witness = witness;
    outcome_.unsettled = std::move(unsettled);
    if (next != Outcome::known) fileMarker_.reset();
    keepWritesOut();
    // What each state promises: a witness where one tells, a record only for a commit to take back.
    const bool witnessed =
        next == Outcome::unknownCommit || next == Outcome::unknownTakeBack || next == Outcome::unknownOwnWork;
    if ((witnessed && !witness) || (next == Outcome::unreadHome && witness) ||
        (!witnessed && outcome_.unsettled.recordedChanges()))
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                "the outcome's state does not hold what it promises: ", outcomeRows[std::size_t(next)].name);
    if (before == Outcome::known && next != Outcome::known && outcomeUnknownHandler_) outcomeUnknownHandler_();
}

// Not through the statement layer: the flag is the connection's, and setting it reads nothing.
// Should it fail while the outcome is unknown, commits still keep out of the file (writesLetIn).
// A closed connection has nothing to set. The flag goes with its connection in an exchange.
bool Database::keepWritesOut()
{
    const bool out = writesKeptOut();
    if (out == queryOnly_ || !connection_) return true;
    if (sqlite3_exec(connection_, out ? "PRAGMA query_only = 1;" : "PRAGMA query_only = 0;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                out ? "cannot keep the writes from the file: " : "cannot let the writes reach the file again: ",
                sqlite3_errmsg(connection_));
        return false;
    }
    queryOnly_ = out;
    HL::log(HL::LogLevel::info, HL::LogTag::database,
            out ? "the file takes no write from now on (query_only)" : "the file takes writes again");
    return true;
}

TakeBackOutcome Database::takeBackUnsettledCommit()
{
    if (outcome_.state != Outcome::unknownCommit && outcome_.state != Outcome::unknownTakeBack)
        return TakeBackOutcome::impossible;
    outcome_.takingBack = true;
    if (!keepWritesOut()) {
        outcome_.takingBack = false;
        return TakeBackOutcome::refused;
    }
    const std::uint64_t changesBefore = outcome_.changes;
    int result = SQLITE_OK;
    bool committed = false;
    {
        // Foreign keys and triggers off for the take-back alone, where none is on its way: it puts
        // back every row a cascade or a trigger changed, as recorded, and nothing else. The
        // connection runs on with them as they were.
        const ConnectionOptions rowsAlone(connection_,
                                          {{SQLITE_DBCONFIG_ENABLE_FKEY, 0}, {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}});
        Transaction transaction(this);
        if (!transaction.isActive()) result = sqlite3_errcode(connection_);
        if (result == SQLITE_OK) {
            result = outcome_.unsettled.takeBack(connection_);
            // Damage it meets is counted as any statement's, for the file to be looked at.
            noteFailure(result, true);
        }
        lastStorageFailure_ = SQLITE_OK;
        committed = result == SQLITE_OK && transaction.commit();
        if (result == SQLITE_OK && !committed) result = lastStorageFailure_;
    }
    outcome_.takingBack = false;
    // A take-back done lets writes in as the outcome becomes known (outcomeKnown).
    if (committed) return TakeBackOutcome::done;
    keepWritesOut();
    // The take-back's own commit met an outcome the file cannot tell.
    if (outcome_.changes != changesBefore) return TakeBackOutcome::unknown;
    if (result != SQLITE_OK && !isStorageFailure(result)) return TakeBackOutcome::impossible;
    return (result & 0xff) == SQLITE_FULL ? TakeBackOutcome::diskFull : TakeBackOutcome::refused;
}

Database::ConnectionExchange::ConnectionExchange(Database& first, Database& second)
    : first_(first), second_(second), exchanged_(first.transactions_.empty() && second.transactions_.empty())
{
    if (!exchanged_) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "connections not exchanged: a transaction is open");
        return;
    }
    swap();
}

Database::ConnectionExchange::~ConnectionExchange()
{
    if (exchanged_) swap();
}

// What belongs to a connection goes with it, both ways.
void Database::ConnectionExchange::swap()
{
    std::swap(first_.connection_, second_.connection_);
    std::swap(first_.cachedStatements_, second_.cachedStatements_);
    std::swap(first_.fileMarker_, second_.fileMarker_);
    std::swap(first_.queryOnly_, second_.queryOnly_);
    // Each connection's commits are judged by the transactions of the object that holds it.
    first_.watchCommits();
    second_.watchCommits();
}
