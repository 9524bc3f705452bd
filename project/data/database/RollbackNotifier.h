#pragma once

#include <functional>
#include <memory>
#include <vector>

class TransactionRollbackListener;

// What to do when a transaction that took committed changes is rolled back: tell a
// listener, held by weak reference so that the list never keeps it alive, or run an undo
// that the list owns.
class RollbackNotifier {
public:
    void add(std::weak_ptr<TransactionRollbackListener> listener);
    void addUndo(std::function<void()> undo);
    // Moves every entry of `other`, in order, to the end of this list.
    void append(RollbackNotifier& other);
    // Moves every entry of this list, in order, to the front of `other`.
    void prependTo(RollbackNotifier& other);
    // Tells every listener still alive and runs every undo, in order, and empties the list.
    void notify();
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::function<void()>> entries_;
};
