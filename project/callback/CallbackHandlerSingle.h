#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"

// The entry of one deferred call: the callable and a pointer back to the handle that
// currently holds it. A cancelled entry stays where its owner keeps it, emptied, until the
// owner removes it; destroying the entry resets the handle still attached.
class CallbackHandlerSingle {
public:
    using Callback = HL::Function<void()>;

    CallbackHandlerSingle() = default;
    CallbackHandlerSingle(const CallbackHandlerSingle&) = delete;
    CallbackHandlerSingle& operator=(const CallbackHandlerSingle&) = delete;
    ~CallbackHandlerSingle();

    void attach(CallbackPromise* handle, Callback callback);
    Callback function() const { return function_; }

    static void cancel(CallbackPromise* handle);
    static void relocate(CallbackPromise* from, CallbackPromise* to);

private:
    CallbackPromise* promise_ = nullptr;
    Callback function_;
};
