#include "data/database/Transaction.h"

#include "data/database.h"
#include "util/StringView.h"

#include <vector>

namespace {

// Every savepoint has the same name: SQLite resolves it to the innermost one, which is
// always the savepoint of the transaction on top of the stack.
constexpr HL::CStringLiteralView SAVEPOINT = "SAVEPOINT last;";
constexpr HL::CStringLiteralView RELEASE = "RELEASE last;";
constexpr HL::CStringLiteralView ROLLBACK_TO = "ROLLBACK TO last;";
constexpr HL::CStringLiteralView ROLLBACK_ALL = "ROLLBACK;";

} // namespace

Transaction::Transaction(Database* database)
{
    if (!database || !database->runStatement(SAVEPOINT)) return;
    database_ = database;
    database->transactionStack().push_back(this);
}

Transaction::~Transaction()
{
    if (isActive()) rollback();
}

bool Transaction::commit(std::weak_ptr<RollbackListener> listener)
{
    if (!isActive()) return false;
    auto& stack = database_->transactionStack();
    if (!stack.empty() && stack.back() != this) return false;
    // A failed release keeps the transaction active, so that its end rolls it back and
    // what the caller holds in memory stays in step with the file.
    if (!database_->runStatement(RELEASE)) return false;
    stack.pop_back();
    if (!stack.empty()) {
        Transaction& enclosing = *stack.back();
        listeners_.prependTo(enclosing.listeners_);
        if (!listener.expired()) enclosing.listeners_.add(std::move(listener));
    }
    deactivate();
    return true;
}

void Transaction::undoOnRollback(std::function<void()> undo)
{
    listeners_.addUndo(std::move(undo));
}

void Transaction::rollback()
{
    Database& database = *database_;
    auto& stack = database.transactionStack();
    RollbackNotifier gathered;
    // Unwind the transactions nested in this one, innermost first.
    while (!stack.empty() && stack.back() != this) {
        Transaction& inner = *stack.back();
        if (!database.runStatement(ROLLBACK_TO)) return abandonAll(gathered);
        gathered.append(inner.listeners_);
        if (!database.runStatement(RELEASE)) return abandonAll(gathered);
        inner.deactivate();
        stack.pop_back();
    }
    if (!database.runStatement(ROLLBACK_TO)) return abandonAll(gathered);
    gathered.append(listeners_);
    gathered.notify();
    if (!database.runStatement(RELEASE)) return abandonAll(gathered);
    stack.pop_back();
    deactivate();
}

// A savepoint statement failed: give up every savepoint on the connection.
void Transaction::abandonAll(RollbackNotifier& gathered)
{
    Database& database = *database_;
    gathered.notify();
    RollbackNotifier remaining;
    auto& stack = database.transactionStack();
    // Innermost first, as a rollback level by level gathers them: the newest change is undone first.
    for (auto transaction = stack.rbegin(); transaction != stack.rend(); ++transaction) {
        remaining.append((*transaction)->listeners_);
        (*transaction)->deactivate();
    }
    stack.clear();
    database.runStatement(ROLLBACK_ALL);
    remaining.notify();
}
