#include "data/DeferredDatabaseActions.h"

#include "callback/CallbackHandler.h"
#include "callback/CallbackService.h"
#include "data/Transaction.h"
#include "data/database.h"
#include "util/LogTags.h"

class DeferredDatabaseActions::Impl {
public:
    Impl(Database* database, CallbackService* callbacks) : database_(database), callbacks_(callbacks) {}

    // A shorter delay brings the run forward, a longer one never pushes it back, and an
    // equal one re-arms it, so a steady stream of changes is written once it pauses.
    void schedule(int delaySeconds)
    {
        if (!callbacks_ || (scheduledDelay_ != 0 && scheduledDelay_ < delaySeconds)) return;
        scheduledDelay_ = delaySeconds;
        timer_ = callbacks_->callIn(delaySeconds, HL::Function<void()>(this, &Impl::run));
    }

    CallbackPromise add(Action action) { return actions_.add(action); }

    void flush()
    {
        timer_.cancel();
        run();
    }

    void run()
    {
        scheduledDelay_ = 0;
        if (actions_.empty()) return;
        Transaction transaction(database_);
        const std::int64_t changesBefore = database_->totalChanges();
        actions_(*database_);
        // A batch that never began ran its writes one by one; only a failed commit loses them.
        if (transaction.isActive() && !transaction.commit()) {
            HL::log(HL::LogLevel::error, HL::LogTag::database, "deferred writes rolled back, writes lost: ",
                    static_cast<long long>(database_->totalChanges() - changesBefore));
        }
        // An action queued by an action of this batch is dropped with the rest.
        actions_.clear();
    }

private:
    Database* database_;
    CallbackService* callbacks_;
    int scheduledDelay_ = 0;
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

void DeferredDatabaseActions::flush()
{
    impl_->flush();
}
