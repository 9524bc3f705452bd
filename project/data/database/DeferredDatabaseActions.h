#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"

#include <memory>

class CallbackService;
class Database;

// Small, frequent writes wait here and run together, after a delay, inside one
// transaction. An owner keeps the returned handle: ending it withdraws its action, and
// after a run whose writes were stored the handle is empty again, so the owner knows it is
// no longer queued. A batch that could not be stored (the storage failed one of its writes,
// or its commit) stops at that write, stays queued and runs again after a back-off that doubles
// up to 16 minutes, and that actions added meanwhile do not shorten; an action that hands its data over to
// the writes registers an undo on the batch's transaction (`Database::innermostTransaction`),
// which gives the data back when the writes are rolled back.
class DeferredDatabaseActions {
public:
    using Action = HL::Function<void(Database&)>;

    // `callbacks` is where the run is scheduled; without one the actions wait for a flush.
    DeferredDatabaseActions(Database* database, CallbackService* callbacks);
    ~DeferredDatabaseActions();
    DeferredDatabaseActions(const DeferredDatabaseActions&) = delete;
    DeferredDatabaseActions& operator=(const DeferredDatabaseActions&) = delete;

    // Queues one more action; the batch runs `delaySeconds` from now at the latest, and
    // no later action delays it; a batch waiting out its back-off runs when that ends.
    [[nodiscard]] CallbackPromise add(int delaySeconds, Action action);
    // Runs the queued actions now; false exactly when their writes were not stored.
    bool flush();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
