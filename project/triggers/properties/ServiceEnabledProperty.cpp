#include "triggers/properties/ServiceEnabledProperty.h"

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "triggers/interfaces/ServiceValue.h"

bool ServiceEnabledProperty::load()
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement select(*database, "SELECT enabled FROM Service WHERE serviceName = ?1;");
    int32_t enabled = 0;
    if (!select.isValid() || !select.bindText(1, service().name(), false) || !select.next() ||
        !select.getInt(0, enabled)) {
        return false;
    }
    restore(enabled != 0);
    return true;
}

bool ServiceEnabledProperty::store(bool value)
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement update(*database, "UPDATE Service SET enabled = ?1 WHERE serviceName = ?2;");
    return update.isValid() && update.bindInt(1, value ? 1 : 0) && update.bindText(2, service().name(), false) &&
           update.step() && database->changes() > 0;
}
