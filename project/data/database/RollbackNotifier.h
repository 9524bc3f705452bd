#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TransactionRollbackListener;

// What a rollback of a transaction that took committed changes tells: the undos its writers
// registered, and the listeners handed over by nested commits, held by weak reference so that
// the list never keeps one alive. Each undo comes with the number its registration had on the
// connection, so that the undos gathered from several transactions still run newest first: each
// then finds memory as the changes after its own left it once they are undone. The listeners,
// which reload what they keep from the rows, are told after the undos, in the order the
// transactions put them in (Transaction.h).
class RollbackNotifier {
public:
    void add(std::weak_ptr<TransactionRollbackListener> listener);
    void addUndo(std::uint64_t registration, std::function<void()> undo);
    // Moves every entry of `other` into this list, its listeners, in order, to the end.
    void append(RollbackNotifier& other);
    // Moves every entry of this list into `other`, its listeners, in order, to the front.
    void prependTo(RollbackNotifier& other);
    // Runs every undo, newest first, then tells every listener still alive, in order, and empties
    // the list.
    void notify();

private:
    std::vector<std::pair<std::uint64_t, std::function<void()>>> undos_;
    std::vector<std::weak_ptr<TransactionRollbackListener>> listeners_;
};
