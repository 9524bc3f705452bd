#include "data/database/DeferredDatabaseActions.h"

#include "callback/CallbackHandler.h"
#include "callback/CallbackService.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "util/LogTags.h"

#include <cstdint>

class DeferredDatabaseActions::Impl {
public:
    Impl(Database* database, CallbackService* callbacks) : database_(database), callbacks_(callbacks) {}

    // The batch runs at the earliest deadline of the actions it holds: an action due sooner
    // brings the run forward, and no later one ever pushes it back, so a steady stream of
    // changes cannot hold back the writes of the first.
    void schedule(int delaySeconds)
    {
        if (!callbacks_) return;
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

    // False when the batch's writes were rolled back.
    bool store()
    {
        deadline_ = 0;
        if (actions_.empty()) return true;
        Transaction transaction(database_);
        const std::int64_t changesBefore = database_->totalChanges();
        actions_(*database_);
        // A batch that never began ran its writes one by one; only a failed commit loses them.
        const bool stored = !transaction.isActive() || transaction.commit();
        if (!stored) {
            HL::log(HL::LogLevel::error, HL::LogTag::database, "deferred writes rolled back, writes lost: ",
                    static_cast<long long>(database_->totalChanges() - changesBefore));
        }
        // An action queued by an action of this batch is dropped with the rest.
        actions_.clear();
        return stored;
    }

private:
    Database* database_;
    CallbackService* callbacks_;
    static constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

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
