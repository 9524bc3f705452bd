#pragma once

#include "callback/CallbackPromise.h"
#include "util/Containers.h"
#include "util/Function.h"
#include "util/StringView.h"

#include <algorithm>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

template <typename Signature>
class CallbackIndex;

// Handlers that each listen to a few text keys, found by key in one lookup: a message meant
// for one key costs no visit of the handlers of other keys. A handler registered under
// several keys is called once per key it was dispatched for. A dispatch follows the rules of
// CallbackHandler: a snapshot of the key's handlers, in order of registration; a handler
// removed before its turn is skipped, one added during the dispatch waits for the next.
template <typename... Args>
class CallbackIndex<void(Args...)> {
public:
    using Callback = HL::Function<void(Args...)>;

    CallbackIndex() = default;
    CallbackIndex(const CallbackIndex&) = delete;
    CallbackIndex& operator=(const CallbackIndex&) = delete;
    ~CallbackIndex()
    {
        for (auto& entry : entries_)
            entry.first->reset();
    }

    // Repeated keys count once.
    [[nodiscard]] CallbackPromise add(std::vector<std::string> keys, Callback callback)
    {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return CallbackPromise(this, &cancelEntry, &relocateEntry, [&](CallbackPromise* handle) {
            auto entry = entries_.insert_or_assign(handle, Entry{callback, std::move(keys)}).first;
            try {
                for (const std::string& key : entry->second.keys)
                    index_[key].push_back(handle);
            } catch (...) {
                unlist(handle, entry->second.keys);
                entries_.erase(entry);
                throw;
            }
        });
    }

    template <typename Invoke>
    void forEach(HL::TemporaryStringView key, Invoke&& invoke)
    {
        const auto listed = index_.find(std::string_view(key.data(), key.size()));
        if (listed == index_.end())
            return;
        // Most keys have one handler (a device's address its driver): its snapshot needs no
        // list of its own.
        if (listed->second.size() == 1) {
            CallbackPromise* const only = listed->second.front();
            call(only, invoke);
            return;
        }
        const std::vector<CallbackPromise*> snapshot = listed->second;
        for (CallbackPromise* handle : snapshot)
            call(handle, invoke);
    }

    bool empty() const { return entries_.empty(); }

    // Whether a handler listens to the key.
    bool contains(HL::TemporaryStringView key) const
    {
        return index_.find(std::string_view(key.data(), key.size())) != index_.end();
    }

private:
    struct Entry {
        Callback callback;
        std::vector<std::string> keys;
    };

    template <typename Invoke>
    void call(CallbackPromise* handle, Invoke& invoke)
    {
        const auto it = entries_.find(handle);
        if (it == entries_.end() || !it->second.callback)
            return;
        // A copy, so that the handler may cancel its own registration while it runs.
        const Callback callback = it->second.callback;
        invoke(callback);
    }

    void unlist(CallbackPromise* handle, const std::vector<std::string>& keys)
    {
        for (const std::string& key : keys) {
            const auto listed = index_.find(key);
            if (listed == index_.end())
                continue;
            std::vector<CallbackPromise*>& handles = listed->second;
            handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
            if (handles.empty())
                index_.erase(listed);
        }
    }

    static void cancelEntry(CallbackPromise* handle)
    {
        auto* self = static_cast<CallbackIndex*>(handle->target());
        if (!self)
            return;
        const auto entry = self->entries_.find(handle);
        if (entry == self->entries_.end())
            return;
        self->unlist(handle, entry->second.keys);
        self->entries_.erase(entry);
    }

    static void relocateEntry(CallbackPromise* from, CallbackPromise* to)
    {
        auto* self = static_cast<CallbackIndex*>(to->target());
        auto node = self->entries_.extract(from);
        if (node.empty())
            return;
        if (const auto replaced = self->entries_.find(to); replaced != self->entries_.end()) {
            self->unlist(to, replaced->second.keys);
            self->entries_.erase(replaced);
        }
        for (const std::string& key : node.mapped().keys) {
            if (const auto listed = self->index_.find(key); listed != self->index_.end())
                std::replace(listed->second.begin(), listed->second.end(), from, to);
        }
        node.key() = to;
        self->entries_.insert(std::move(node));
    }

    // Hashed: a dispatch finds its handler among a home's thousands in one probe, where a
    // tree walks a dozen cold nodes.
    std::unordered_map<CallbackPromise*, Entry> entries_;
    // Hashed: the keys of a home's devices are a thousand addresses that share long starts.
    HL::TextMap<std::vector<CallbackPromise*>> index_;
};
