/*
 * Undos and listeners are gathered, merged between notifiers and finally drained; undos may be
 * merged in any order because their numbers sort them, while listeners have only their position.
 */
#include "data/database/RollbackNotifier.h"

#include "data/database/Transaction.h"

#include <algorithm>
#include <iterator>

void RollbackNotifier::add(std::weak_ptr<TransactionRollbackListener> listener)
{
    listeners_.push_back(std::move(listener));
}

void RollbackNotifier::addUndo(std::uint64_t registration, std::function<void()> undo)
{
    undos_.emplace_back(registration, std::move(undo));
}

void RollbackNotifier::append(RollbackNotifier& other)
{
    std::ranges::move(other.undos_, std::back_inserter(undos_));
    std::ranges::move(other.listeners_, std::back_inserter(listeners_));
    other.undos_.clear();
    other.listeners_.clear();
}

void RollbackNotifier::prependTo(RollbackNotifier& other)
{
    // With listeners A, B here and C in `other`, this builds A, B, C before the whole list becomes
    // the other's.
    std::ranges::move(other.listeners_, std::back_inserter(listeners_));
    other.listeners_ = std::move(listeners_);
    listeners_.clear();
    std::ranges::move(undos_, std::back_inserter(other.undos_));
    undos_.clear();
}

void RollbackNotifier::notify()
{
    // Both lists are emptied before a callback runs, so an entry added by one waits for the next
    // notify.
    auto undos = std::move(undos_);
    auto listeners = std::move(listeners_);
    undos_.clear();
    listeners_.clear();
    std::ranges::sort(undos, [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& undo : undos) undo.second();
    for (const auto& listener : listeners)
        if (const auto alive = listener.lock()) alive->onRollback();
}
