/*
 * Keeps an entry and the one handle attached to it pointing at each other, so that neither is left
 * with a dangling pointer when the other is destroyed or the handle moves.
 */
#include "callback/CallbackHandlerSingle.h"

CallbackHandlerSingle::~CallbackHandlerSingle()
{
    if (promise_)
        promise_->reset();
}

void CallbackHandlerSingle::attach(CallbackPromise* handle, Callback callback)
{
    if (promise_)
        promise_->reset();
    promise_ = handle;
    function_ = callback;
}

void CallbackHandlerSingle::cancel(CallbackPromise* handle)
{
    auto* entry = static_cast<CallbackHandlerSingle*>(handle->target());
    // A handle that no longer holds this entry must not empty it.
    if (!entry || entry->promise_ != handle)
        return;
    entry->promise_ = nullptr;
    entry->function_ = Callback();
}

void CallbackHandlerSingle::relocate(CallbackPromise* from, CallbackPromise* to)
{
    auto* entry = static_cast<CallbackHandlerSingle*>(to->target());
    if (entry && entry->promise_ == from)
        entry->promise_ = to;
}
