#pragma once

#include "data/database/RollbackNotifier.h"

#include <functional>
#include <memory>

class Database;
enum class StorageOutcome;

// Told that changes its owner committed inside an enclosing transaction were rolled back, so
// that the owner can reload what it keeps in memory from the rows. What the daemon keeps in
// memory goes back through undos (Transaction::undoOnRollback), which put back the values they
// were registered with and need no read of a file that may be failing: no object of the daemon
// listens here. The interface stays for an owner that can only reload.
class TransactionRollbackListener {
public:
    virtual void onRollback() = 0;
    virtual ~TransactionRollbackListener() = default;
};

// The scope guard of every group of writes: a savepoint opened at construction and
// rolled back at the end unless committed. Transactions nest; only the outermost commit
// makes changes permanent. Callers test `isActive` right after construction. None of a stack
// commits once the storage failed one of its writes (`Database::storageFailed`), and the
// outermost commit's answer is whether the change is in the file, also when SQLite reported
// an error after its commit point.
class Transaction {
public:
    using RollbackListener = TransactionRollbackListener;

    explicit Transaction(Database* database);
    explicit Transaction(Database& database) : Transaction(&database) {}
    ~Transaction();
    // The database's stack holds the address.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return database_ != nullptr; }
    // Releases the savepoint. Refused while a transaction nested in this one is active.
    // The undos and the listener, with those handed over by nested commits, go to the enclosing
    // transaction, told if it rolls back later; an outermost commit drops them. A rollback runs
    // the undos first, then tells the listeners still alive: those of the innermost transaction
    // it unwinds first and its own last; a nested commit puts its gathered listeners before
    // those the enclosing transaction holds and its given one after them. When the savepoints
    // cannot be unwound, every level is given up with one "ROLLBACK;", after which the undos of
    // every level run, newest first, and the listeners are told: those of the levels already
    // unwound, then those of the levels still open, outermost first.
    // True only when the change is known to be in the file. False when it is not, and also when
    // the file cannot tell: the database then holds that outcome as its own state
    // (`Database::outcomeUnknown`) until what keeps the home in memory has read the file again.
    bool commit(std::weak_ptr<RollbackListener> listener = {});
    // Runs the undo if this transaction rolls back, or an enclosing one that took its changes
    // by a commit: what the caller changed in memory along with the writes goes back with
    // them. Dropped by an outermost commit. The undos a rollback runs go newest first, on
    // whichever level each was registered: each finds memory as it was right after its own
    // registration.
    void undoOnRollback(std::function<void()> undo);

private:
    StorageOutcome releaseOutermost();
    void handOver(Transaction& enclosing, std::weak_ptr<RollbackListener> listener);
    void rollback();
    void abandonAll(RollbackNotifier& gathered);
    void deactivate() { database_ = nullptr; }

    Database* database_ = nullptr;
    RollbackNotifier listeners_;
};
