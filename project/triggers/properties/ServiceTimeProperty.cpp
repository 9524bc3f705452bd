#include "triggers/properties/ServiceTimeProperty.h"

#include "data/database.h"
#include "data/database/Transaction.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"

namespace {

// As the other writes kept in memory wait before they are written together.
constexpr int keptWriteDelaySeconds = 60;

} // namespace

void ServiceTimeProperty::toJson(Json::Value& out) const
{
    out = HL::utcTimeJson(value_);
}

void ServiceTimeProperty::set(std::time_t time)
{
    if (time == value_) return;
    if (!storeCommitted(time)) keepWrite();
    value_ = time;
    markChanged();
}

// A time the file does not take now (a full disk, or the outcome of an earlier change unknown)
// is written with the deferred writes, once the file takes them: the time held then.
void ServiceTimeProperty::keepWrite()
{
    Database* database = service().database();
    if (!database || keptWrite_) return;
    keptWrite_ = database->deferredActions().add(keptWriteDelaySeconds,
                                                 HL::Function<void(Database&)>(this, &ServiceTimeProperty::storeKept));
}

// The time is what the service did, whatever the file does with its write: a transaction that
// took the write and then rolls back (its writes failed, or its commit met an outcome the file
// cannot tell, and may be taken back out of the file) leaves the write to the deferred writes,
// so that the file gets the time held then. A batch that could not be stored keeps it queued.
void ServiceTimeProperty::keepWriteIfRolledBack()
{
    Database* database = service().database();
    if (Transaction* transaction = database ? database->innermostTransaction() : nullptr)
        transaction->undoOnRollback([this] { keepWrite(); });
}

// In a transaction of its own, nested in the one open: a write only a commit tells the outcome of.
// False when the commit did not store it, also when the file cannot tell whether it holds it (the
// deferred writes then write it again once the outcome is known).
bool ServiceTimeProperty::storeCommitted(std::time_t time)
{
    Database* database = service().database();
    if (!database) return false;
    Transaction transaction(database);
    if (!transaction.isActive() || !store(time) || !transaction.commit()) return false;
    keepWriteIfRolledBack();
    return true;
}

void ServiceTimeProperty::storeKept(Database&)
{
    storeCommitted(value_);
}

void ServiceTimeProperty::setNow()
{
    set(clock_());
}
