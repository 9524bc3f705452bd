#include "triggers/properties/ServiceEnabledProperty.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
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

// In a transaction of its own: only its commit tells whether the file holds the switch, and one
// whose outcome the file cannot tell is answered so, the service staying as it was in memory.
bool ServiceEnabledProperty::store(bool value)
{
    Database* database = service().database();
    if (!database) return false;
    Transaction transaction(database);
    SQLStatement update(*database, "UPDATE Service SET enabled = ?1 WHERE serviceName = ?2;");
    return transaction.isActive() && update.isValid() && update.bindInt(1, value ? 1 : 0) &&
           update.bindText(2, service().name(), false) && update.step() && database->changes() > 0 &&
           transaction.commit();
}
