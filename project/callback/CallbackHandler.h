#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"

#include <map>
#include <vector>

template <typename Signature>
class CallbackHandler;

// A list of handlers of one argument list, each registration keyed by the address of the
// CallbackPromise that the registrant keeps. A dispatch calls the handlers in ascending
// order of those addresses (not in order of registration), from a snapshot: a handler
// removed before its turn is skipped, one added during the dispatch waits for the next.
template <typename... Args>
class CallbackHandler<void(Args...)> {
public:
    using Callback = HL::Function<void(Args...)>;

    CallbackHandler() = default;
    CallbackHandler(const CallbackHandler&) = delete;
    CallbackHandler& operator=(const CallbackHandler&) = delete;
    ~CallbackHandler() { resetHandles(); }

    [[nodiscard]] CallbackPromise add(Callback callback)
    {
        return CallbackPromise(this, &cancelEntry, &relocateEntry, [this, &callback](CallbackPromise* handle) {
            entries_.insert_or_assign(handle, callback);
        });
    }

    void operator()(Args... args)
    {
        forEach([&](const Callback& callback) { callback(args...); });
    }

    // Hands each handler to invoke, with the snapshot rules of a dispatch; the caller makes
    // the call, so it can guard every handler on its own.
    template <typename Invoke>
    void forEach(Invoke&& invoke)
    {
        if (entries_.empty())
            return;
        // One handler needs no snapshot, and a list of one (the main loop's pass hooks) is
        // dispatched on every pass: no allocation for it.
        if (entries_.size() == 1) {
            invokeCopy(entries_.begin()->second, invoke);
            return;
        }
        std::vector<const CallbackPromise*> snapshot;
        snapshot.reserve(entries_.size());
        for (const auto& entry : entries_)
            snapshot.push_back(entry.first);
        for (const CallbackPromise* handle : snapshot) {
            auto it = entries_.find(const_cast<CallbackPromise*>(handle));
            if (it != entries_.end())
                invokeCopy(it->second, invoke);
        }
    }

    // Ends every registration; the handles read inactive afterwards.
    void clear()
    {
        resetHandles();
        entries_.clear();
    }

    bool empty() const { return entries_.empty(); }

private:
    // Hands a copy of a registered handler to invoke, so that the handler may cancel its own
    // registration while it runs.
    template <typename Invoke>
    static void invokeCopy(const Callback& registered, Invoke& invoke)
    {
        if (!registered)
            return;
        const Callback callback = registered;
        invoke(callback);
    }

    void resetHandles()
    {
        for (auto& entry : entries_)
            entry.first->reset();
    }

    static void cancelEntry(CallbackPromise* handle)
    {
        if (auto* self = static_cast<CallbackHandler*>(handle->target()))
            self->entries_.erase(handle);
    }

    static void relocateEntry(CallbackPromise* from, CallbackPromise* to)
    {
        auto* self = static_cast<CallbackHandler*>(to->target());
        auto node = self->entries_.extract(from);
        if (node.empty())
            return;
        self->entries_.erase(to);
        node.key() = to;
        self->entries_.insert(std::move(node));
    }

    std::map<CallbackPromise*, Callback> entries_;
};
