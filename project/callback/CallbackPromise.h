#pragma once

#include <utility>

// The handle of one registration (deferred call, handler-list entry, event subscription).
// Its owner keeps it as a member, so the registration lives exactly as long as the owner:
// destroying the handle ends the registration, moving it re-points the registry at the new
// place. Only registries create active handles and reset them.
class CallbackPromise {
public:
    using CancelFunction = void (*)(CallbackPromise* handle);
    using RelocateFunction = void (*)(CallbackPromise* from, CallbackPromise* to);

    CallbackPromise() noexcept = default;

    // For registries. `attach` is called with the handle's final address (the result is
    // built in place in the caller's variable), so the registry can key its entry on it.
    // When `attach` throws, nothing was registered and the handle never existed.
    template <typename Attach>
    CallbackPromise(void* target, CancelFunction cancel, RelocateFunction relocate, Attach&& attach)
        : target_(target), cancel_(cancel), relocate_(relocate)
    {
        std::forward<Attach>(attach)(this);
    }

    CallbackPromise(CallbackPromise&& other) noexcept;
    CallbackPromise& operator=(CallbackPromise&& other) noexcept;
    CallbackPromise(const CallbackPromise&) = delete;
    CallbackPromise& operator=(const CallbackPromise&) = delete;
    ~CallbackPromise();

    // Ends the registration and leaves the handle empty.
    void cancel() noexcept;

    bool isActive() const noexcept { return target_ != nullptr; }
    explicit operator bool() const noexcept { return isActive(); }

    // For registries: the registry-side object, and forgetting the registration without
    // calling anything (the registry ended it from its side).
    void* target() const noexcept { return target_; }
    void reset() noexcept;

private:
    void takeOver(CallbackPromise& other) noexcept;

    void* target_ = nullptr;
    CancelFunction cancel_ = nullptr;
    RelocateFunction relocate_ = nullptr;
};
