#include "triggers/properties/ServiceLastTriggered.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"
#include "util/Time.h"

bool ServiceLastTriggered::load()
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement select(*database, "SELECT lastTriggered FROM Service WHERE serviceName = ?1;");
    int64_t stored = 0;
    if (!select.isValid() || !select.bindText(1, service().name(), false) || !select.next() ||
        !select.getInt64(0, stored) || stored < -1) {
        return false;
    }
    value_ = std::time_t(stored);
    return true;
}

void ServiceLastTriggered::toJson(Json::Value& out) const
{
    out = HL::utcTimeJson(value_);
}

bool ServiceLastTriggered::store(std::time_t time)
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement update(*database, "UPDATE Service SET lastTriggered = ?1 WHERE serviceName = ?2;");
    return update.isValid() && update.bindInt64(1, time) && update.bindText(2, service().name(), false) &&
           update.step() && database->changes() > 0;
}

void ServiceLastTriggered::set(std::time_t time)
{
    if (time == value_) return;
    store(time);
    value_ = time;
    markChanged();
}

void ServiceLastTriggered::setNow()
{
    set(HL::currentTime());
}
