#pragma once

#include "callback/CallbackPromise.h"
#include "driver/Driver.h"

// A driver with a hook that runs on a later pass of the main loop, for timed work.
struct DispatchableDriver : Driver {
    using Driver::Driver;
    ~DispatchableDriver() override;

    // The hook; this version ends the pending call, so it runs once per schedule. An
    // override that keeps pending is called again on every pass until it cancels.
    virtual void dispatch();

    // Asks for one call of dispatch on a later pass; a second request before that pass
    // replaces the first. Always true.
    bool schedule();

    CallbackPromise pending;
};
