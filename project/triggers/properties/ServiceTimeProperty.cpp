#include "triggers/properties/ServiceTimeProperty.h"

#include "data/database.h"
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
    if (!store(time)) keepWrite();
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

void ServiceTimeProperty::storeKept(Database&)
{
    store(value_);
}

void ServiceTimeProperty::setNow()
{
    set(clock_());
}
