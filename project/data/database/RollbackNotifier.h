#pragma once

#include <memory>
#include <vector>

class TransactionRollbackListener;

// The listeners to tell when a transaction that took their committed changes is rolled
// back. Held by weak reference: the list never keeps a listener alive.
class RollbackNotifier {
public:
    void add(std::weak_ptr<TransactionRollbackListener> listener);
    // Moves every entry of `other`, in order, to the end of this list.
    void append(RollbackNotifier& other);
    // Moves every entry of this list, in order, to the front of `other`.
    void prependTo(RollbackNotifier& other);
    // Tells every listener still alive, in order, and empties the list.
    void notify();
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::weak_ptr<TransactionRollbackListener>> entries_;
};
