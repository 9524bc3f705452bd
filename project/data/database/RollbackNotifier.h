#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The undos to run when a transaction that took committed changes is rolled back. Each comes
// with the number its registration had on the connection, so that the undos gathered from
// several transactions still run newest first: each then finds memory as the changes after
// its own left it once they are undone.
class RollbackNotifier {
public:
    void addUndo(std::uint64_t registration, std::function<void()> undo);
    // Moves every entry of `other` into this list.
    void append(RollbackNotifier& other);
    // Runs every undo, newest first, and empties the list.
    void notify();
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::uint64_t, std::function<void()>>> entries_;
};
