#include "triggers/properties/ServiceReadOnlyTime.h"

#include "triggers/storage/ServicePropertyStorage.h"
#include "util/Json.h"
#include "util/Parse.h"
#include "util/Time.h"

#include <string>

bool ServiceReadOnlyTime::load()
{
    const ServicePropertyStorage storage(*this);
    int64_t stored = -1;
    value_ = storage.hasValue() && HL::parseInt64(storage.value().c_str(), stored) ? std::time_t(stored) : -1;
    return storage.hasValue();
}

void ServiceReadOnlyTime::toJson(Json::Value& out) const
{
    out = HL::utcTimeJson(value_);
}

void ServiceReadOnlyTime::set(std::time_t time)
{
    if (time == value_) return;
    ServicePropertyStorage(*this).store(std::to_string(time));
    value_ = time;
    markChanged();
}

void ServiceReadOnlyTime::setNow()
{
    set(HL::currentTime());
}
