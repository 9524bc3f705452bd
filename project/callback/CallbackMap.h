/*
 * Finds a handler by its text key for a dispatch, and finds the same entry again from the handle
 * that owns it. Two maps mirror each other for this: byKey_ holds the callables, and byHandle_
 * leads from a handle to its entry, so cancelling or moving a handle needs no key. Adding,
 * cancelling and relocating keep both in step, with one record in each per registered key.
 */
#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"
#include "util/StringView.h"

#include <map>
#include <string>
#include <string_view>

template <typename Signature>
class CallbackMap;

// At most one handler per text key. Registering a key that is registered already replaces
// the earlier registration: the new callable serves the key, and the earlier handle is left
// empty, so cancelling or destroying it never removes the newer registration, and the
// earlier holder can be destroyed without its callable being called afterwards.
template <typename... Args>
class CallbackMap<void(Args...)> {
public:
    using Callback = HL::Function<void(Args...)>;

    CallbackMap() = default;
    CallbackMap(const CallbackMap&) = delete;
    CallbackMap& operator=(const CallbackMap&) = delete;
    ~CallbackMap()
    {
        for (auto& record : byHandle_)
            record.first->reset();
    }

    [[nodiscard]] CallbackPromise add(HL::TemporaryStringView key, Callback callback)
    {
        return CallbackPromise(this, &cancelEntry, &relocateEntry, [&](CallbackPromise* handle) {
            const std::string_view text(key.data(), key.size());
            auto existing = byKey_.find(text);
            if (existing == byKey_.end()) {
                auto entry = byKey_.emplace(std::string(text), Entry{callback, handle}).first;
                // Both maps or neither: if the second insertion throws, the first is undone, or
                // byKey_ would keep a pointer to a handle that never came to exist.
                try {
                    byHandle_.emplace(handle, entry);
                } catch (...) {
                    byKey_.erase(entry);
                    throw;
                }
                return;
            }
            CallbackPromise* previous = existing->second.promise;
            auto record = byHandle_.extract(previous);
            record.key() = handle;
            byHandle_.insert(std::move(record));
            existing->second.function = callback;
            existing->second.promise = handle;
            previous->reset();
        });
    }

    void operator()(HL::TemporaryStringView key, Args... args)
    {
        auto it = byKey_.find(std::string_view(key.data(), key.size()));
        if (it == byKey_.end() || !it->second.function)
            return;
        // Calls a copy, since the handler may cancel or replace its own registration, which would
        // destroy or overwrite the stored callable while it runs.
        Callback callback = it->second.function;
        callback(args...);
    }

private:
    struct Entry {
        Callback function;
        CallbackPromise* promise;
    };
    using KeyMap = std::map<std::string, Entry, std::less<>>;

    static void cancelEntry(CallbackPromise* handle)
    {
        auto* self = static_cast<CallbackMap*>(handle->target());
        if (!self)
            return;
        auto record = self->byHandle_.find(handle);
        if (record == self->byHandle_.end())
            return;
        // The record holds the iterator into byKey_, so the entry is erased first, while the
        // record can still be read.
        self->byKey_.erase(record->second);
        self->byHandle_.erase(record);
    }

    static void relocateEntry(CallbackPromise* from, CallbackPromise* to)
    {
        auto* self = static_cast<CallbackMap*>(to->target());
        auto record = self->byHandle_.extract(from);
        if (record.empty())
            return;
        // The back pointer must follow the move: a later add for the same key re-keys and resets
        // the handle found through it.
        record.mapped()->second.promise = to;
        record.key() = to;
        self->byHandle_.insert(std::move(record));
    }

    KeyMap byKey_;
    // Iterators of a std::map stay valid while other entries come and go, so they can be stored
    // here.
    std::map<CallbackPromise*, typename KeyMap::iterator> byHandle_;
};
