#include "data/database/RollbackNotifier.h"

#include "data/database/Transaction.h"

void RollbackNotifier::add(std::weak_ptr<TransactionRollbackListener> listener)
{
    entries_.push_back([listener = std::move(listener)] {
        if (auto alive = listener.lock()) alive->onRollback();
    });
}

void RollbackNotifier::addUndo(std::function<void()> undo)
{
    entries_.push_back(std::move(undo));
}

void RollbackNotifier::append(RollbackNotifier& other)
{
    for (auto& entry : other.entries_) entries_.push_back(std::move(entry));
    other.entries_.clear();
}

void RollbackNotifier::prependTo(RollbackNotifier& other)
{
    entries_.reserve(entries_.size() + other.entries_.size());
    for (auto& entry : other.entries_) entries_.push_back(std::move(entry));
    other.entries_ = std::move(entries_);
    entries_.clear();
}

void RollbackNotifier::notify()
{
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& entry : entries) entry();
}
