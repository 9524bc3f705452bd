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
    if (store(time))
        keepWriteIfRolledBack();
    else
        keepWrite();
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

void ServiceTimeProperty::storeKept(Database&)
{
    if (store(value_)) keepWriteIfRolledBack();
}

void ServiceTimeProperty::setNow()
{
    set(clock_());
}
