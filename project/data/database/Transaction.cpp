#include "data/database/Transaction.h"

#include "data/database.h"
#include "util/LogTags.h"
#include "util/StringView.h"

#include <optional>

namespace {

// Every savepoint has the same name: SQLite resolves it to the innermost one, which is
// always the savepoint of the transaction on top of the stack. Each is kept prepared on the
// connection: a writing request opens and ends a transaction or two.
constexpr HL::CStringLiteralView SAVEPOINT = "SAVEPOINT last;";
constexpr HL::CStringLiteralView RELEASE = "RELEASE last;";
constexpr HL::CStringLiteralView ROLLBACK_TO = "ROLLBACK TO last;";
constexpr HL::CStringLiteralView ROLLBACK_ALL = "ROLLBACK;";

} // namespace

Transaction::Transaction(Database* database)
{
    if (!database || !database->runKept(SAVEPOINT)) return;
    database_ = database;
    if (database->transactions_.empty()) database->transactionsBegan();
    database->transactions_.push_back(this);
}

Transaction::~Transaction()
{
    if (isActive()) rollback();
}

bool Transaction::commit(std::weak_ptr<RollbackListener> listener)
{
    if (!isActive()) return false;
    auto& stack = database_->transactions_;
    if (!stack.empty() && stack.back() != this) return false;
    // A failed release keeps the transaction active, so that its end rolls it back and
    // what the caller holds in memory stays in step with the file. So does a write of the
    // stack that the storage failed: committing the rest would store a half-made change.
    if (database_->storageFailed()) return false;
    if (!(stack.size() == 1 ? releaseOutermost() == StorageOutcome::stored : database_->runKept(RELEASE))) return false;
    stack.pop_back();
    if (stack.empty()) database_->transactionsEnded();
    if (!stack.empty()) handOver(*stack.back(), std::move(listener));
    deactivate();
    return true;
}

// The outermost release is the commit. SQLite may report it failed after its commit point,
// with the change in the file: then the answer follows the file, which the marker tells. Its
// failure is this transaction's to judge, so the statement layer does not take it for the
// storage failing a write of the stack. When the file cannot be read to tell, the outcome is
// the database's to hold as unknown: the end rolls back memory as after a failure, and a file
// that turns out to hold the change has it taken back out (Database::takeBackUnsettledCommit).
StorageOutcome Transaction::releaseOutermost()
{
    Database& database = *database_;
    // Nothing made from memory reaches a file that may not match it, even should SQLite's flag that
    // keeps writes out have failed to be set.
    if (!database.writesLetIn() && database.transactionWrote()) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "a commit is refused while a change's outcome is unknown");
        return StorageOutcome::notStored;
    }
    const std::optional<std::int32_t> marker = database.writeCommitMarker();
    if (database.storageFailed()) return StorageOutcome::notStored;
    database.committing_ = true;
    const bool released = database.runKept(RELEASE);
    database.committing_ = false;
    if (released && marker) database.commitMarkerStored(*marker);
    if (released) return StorageOutcome::stored;
    database.noteCommitFailure();
    const std::optional<bool> held = marker ? database.holdsCommitMarker(*marker) : false;
    if (!held) database.commitOutcomeUnknown(*marker);
    if (!held.value_or(false)) {
        // What SQLite gave up, the end rolls back as one savepoint.
        database.keepSavepointsOpen();
        return held ? StorageOutcome::notStored : StorageOutcome::unknown;
    }
    HL::log(HL::LogLevel::error, HL::LogTag::database, "the commit reported an error but is in the file");
    // SQLite keeps an emptied transaction open after the failure; ending it writes nothing.
    if (!database.runKept(RELEASE)) database.runKept(ROLLBACK_ALL);
    return StorageOutcome::stored;
}

// The enclosing transaction's rollback now undoes this one's changes: it tells what this one
// gathered, the listeners of the innermost commits first, then the new listener.
void Transaction::handOver(Transaction& enclosing, std::weak_ptr<RollbackListener> listener)
{
    listeners_.prependTo(enclosing.listeners_);
    if (!listener.expired()) enclosing.listeners_.add(std::move(listener));
}

void Transaction::undoOnRollback(std::function<void()> undo)
{
    // An inactive transaction rolls nothing back.
    if (isActive()) listeners_.addUndo(++database_->undosRegistered_, std::move(undo));
}

void Transaction::rollback()
{
    Database& database = *database_;
    auto& stack = database.transactions_;
    RollbackNotifier gathered;
    // Unwind the transactions nested in this one, innermost first.
    while (!stack.empty() && stack.back() != this) {
        Transaction& inner = *stack.back();
        if (!database.runKept(ROLLBACK_TO)) return abandonAll(gathered);
        gathered.append(inner.listeners_);
        if (!database.runKept(RELEASE)) return abandonAll(gathered);
        inner.deactivate();
        stack.pop_back();
    }
    if (!database.runKept(ROLLBACK_TO)) return abandonAll(gathered);
    gathered.append(listeners_);
    gathered.notify();
    if (!database.runKept(RELEASE)) return abandonAll(gathered);
    stack.pop_back();
    if (stack.empty()) database.transactionsEnded();
    deactivate();
}

// A savepoint statement failed: give up every savepoint on the connection. The undos of the
// levels still open join those of the levels already unwound, so that one run takes them all
// newest first, whichever level each was registered on; the listeners follow, those of the
// unwound levels first, then the open ones from the outermost in.
void Transaction::abandonAll(RollbackNotifier& gathered)
{
    Database& database = *database_;
    auto& stack = database.transactions_;
    for (Transaction* transaction : stack) {
        gathered.append(transaction->listeners_);
        transaction->deactivate();
    }
    stack.clear();
    database.runKept(ROLLBACK_ALL);
    database.transactionsEnded();
    gathered.notify();
}
