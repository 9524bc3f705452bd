#include "data/database/RollbackNotifier.h"

#include <algorithm>

void RollbackNotifier::addUndo(std::uint64_t registration, std::function<void()> undo)
{
    entries_.emplace_back(registration, std::move(undo));
}

void RollbackNotifier::append(RollbackNotifier& other)
{
    for (auto& entry : other.entries_) entries_.push_back(std::move(entry));
    other.entries_.clear();
}

void RollbackNotifier::notify()
{
    auto entries = std::move(entries_);
    entries_.clear();
    std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : entries) entry.second();
}
