#include "data/database/DeferredDatabaseActions.h"

#include "callback/CallbackHandler.h"
#include "callback/CallbackService.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "util/DoublingBackoff.h"
#include "util/LogTags.h"

#include <cstdint>

class DeferredDatabaseActions::Impl {
public:
    Impl(Database* database, CallbackService* callbacks) : database_(database), callbacks_(callbacks) {}

    // The batch runs at the earliest deadline of the actions it holds: an action due sooner
    // brings the run forward, and no later one ever pushes it back, so a steady stream of
    // changes cannot hold back the writes of the first. A batch that could not be stored waits
    // out its back-off whatever is added meanwhile: the storage that failed it would fail those
    // too, and the retry's time is the one the log announced.
    void schedule(int delaySeconds)
    {
        if (!callbacks_) return;
        if (retries_.failing() && deadline_ != 0) return;
        const std::int64_t deadline = callbacks_->now() + std::int64_t{delaySeconds} * nanosecondsPerSecond;
        if (deadline_ != 0 && deadline_ <= deadline) return;
        deadline_ = deadline;
        timer_ = callbacks_->callAt(deadline, HL::Function<void()>(this, &Impl::run));
    }

    CallbackPromise add(Action action) { return actions_.add(action); }

    bool flush()
    {
        timer_.cancel();
        return store();
    }

    void run() { store(); }

    // False when the batch's writes were not stored. Its actions then stay queued: the
    // rollback runs the undos the owners registered on the batch's transaction, which give
    // them back what they wrote, and the batch runs again after a back-off, or at the next
    // flush (the data store's at a clean stop among them).
    bool store()
    {
        deadline_ = 0;
        if (actions_.empty()) return true;
        if (!database_->isOpen()) return dropOnClosedDatabase();
        Transaction transaction(database_);
        if (transaction.isActive()) runUntilStorageFails();
        if (transaction.isActive() && transaction.commit()) {
            retries_.succeeded();
            // An action queued by an action of this batch is dropped with the rest.
            actions_.clear();
            return true;
        }
        const int retrySeconds = retries_.failed();
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                "deferred writes could not be stored: kept, to be tried again in ", retrySeconds, " s");
        retryIn(retrySeconds);
        return false;
    }

private:
    // Once the storage failed a write, the batch cannot commit: the actions after it are not
    // called, and stay queued with the rest.
    void runUntilStorageFails()
    {
        actions_.forEach([this](const auto& action) {
            if (!database_->storageFailed()) action(*database_);
        });
    }

    // Replaces whatever run was armed: the back-off owns the batch's time until it is stored.
    void retryIn(int delaySeconds)
    {
        deadline_ = 0;
        timer_.cancel();
        schedule(delaySeconds);
    }

    // Nothing can store the writes of a closed database: they are called, fail, and go.
    bool dropOnClosedDatabase()
    {
        actions_(*database_);
        actions_.clear();
        HL::log(HL::LogLevel::error, HL::LogTag::database, "deferred writes lost: the database is not open");
        return false;
    }

    Database* database_;
    CallbackService* callbacks_;
    static constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

    // Of the batches in a row whose writes could not be stored, from 30 s to 16 minutes, so that a
    // disk that stays full costs a few tries an hour, each with its log lines, not one a minute.
    HL::DoublingBackoff retries_{30, 5};

    std::int64_t deadline_ = 0; // of the armed run; 0 when none is armed
    CallbackPromise timer_;
    CallbackHandler<void(Database&)> actions_;
};

DeferredDatabaseActions::DeferredDatabaseActions(Database* database, CallbackService* callbacks)
    : impl_(std::make_unique<Impl>(database, callbacks))
{
}

DeferredDatabaseActions::~DeferredDatabaseActions() = default;

CallbackPromise DeferredDatabaseActions::add(int delaySeconds, Action action)
{
    impl_->schedule(delaySeconds);
    return impl_->add(action);
}

bool DeferredDatabaseActions::flush()
{
    return impl_->flush();
}
