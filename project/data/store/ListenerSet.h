#pragma once

#include <set>
#include <vector>

// A set of listener pointers, kept in address order, that owns none of them.
template <typename Listener>
class ListenerSet {
public:
    void add(Listener* listener) { listeners_.insert(listener); }
    void remove(Listener* listener) { listeners_.erase(listener); }
    bool contains(Listener* listener) const { return listeners_.contains(listener); }

    // The listeners registered now, in address order.
    std::vector<Listener*> snapshot() const { return {listeners_.begin(), listeners_.end()}; }

    // Calls the operation on every listener of the snapshot, in its order. A listener
    // registered meanwhile waits for the next fan-out; one that left the set meanwhile
    // (perhaps freed by an earlier listener of this very fan-out) is skipped.
    template <typename Method, typename... Args>
    void notify(const std::vector<Listener*>& snapshot, Method method, Args&&... args) const
    {
        for (Listener* listener : snapshot)
            if (contains(listener)) (listener->*method)(args...);
    }

    template <typename Method, typename... Args>
    void notify(Method method, Args&&... args) const
    {
        notify(snapshot(), method, args...);
    }

private:
    std::set<Listener*> listeners_;
};
