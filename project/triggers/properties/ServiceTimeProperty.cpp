#include "triggers/properties/ServiceTimeProperty.h"

#include "util/Json.h"

void ServiceTimeProperty::toJson(Json::Value& out) const
{
    out = HL::utcTimeJson(value_);
}

void ServiceTimeProperty::set(std::time_t time)
{
    if (time == value_) return;
    store(time);
    value_ = time;
    markChanged();
}

void ServiceTimeProperty::setNow()
{
    set(clock_());
}
