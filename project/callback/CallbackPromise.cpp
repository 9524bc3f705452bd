/*
 * Carries a registration from handle to handle, and ends it, through the two functions its
 * registry supplied. An empty handle has null functions, so destroying, cancelling or moving it
 * calls nothing.
 */
#include "callback/CallbackPromise.h"

CallbackPromise::CallbackPromise(CallbackPromise&& other) noexcept
{
    takeOver(other);
}

CallbackPromise& CallbackPromise::operator=(CallbackPromise&& other) noexcept
{
    if (this == &other)
        return *this;
    // The words are overwritten by takeOver; only the registration they named must end.
    if (cancel_)
        cancel_(this);
    takeOver(other);
    return *this;
}

CallbackPromise::~CallbackPromise()
{
    if (cancel_)
        cancel_(this);
}

void CallbackPromise::cancel() noexcept
{
    if (cancel_)
        cancel_(this);
    reset();
}

void CallbackPromise::reset() noexcept
{
    target_ = nullptr;
    cancel_ = nullptr;
    relocate_ = nullptr;
}

void CallbackPromise::takeOver(CallbackPromise& other) noexcept
{
    target_ = other.target_;
    cancel_ = other.cancel_;
    relocate_ = other.relocate_;
    // Runs after the words are copied, because a registry's relocate function reads the target
    // from the new handle.
    if (relocate_)
        relocate_(&other, this);
    other.reset();
}
