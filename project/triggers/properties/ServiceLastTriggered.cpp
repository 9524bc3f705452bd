/*
 * Keeps the trigger time in the service's own row, found by the service's name. Loading goes
 * through restore, which sets the value without marking a change; the base class calls store
 * inside a transaction and commits it.
 */
#include "triggers/properties/ServiceLastTriggered.h"

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "triggers/interfaces/ServiceValue.h"

bool ServiceLastTriggered::load()
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement select(*database, "SELECT lastTriggered FROM Service WHERE serviceName = ?1;");
    int64_t stored = 0;
    // A stored -1 is accepted, as it means no time.
    if (!select.isValid() || !select.bindText(1, service().name(), false) || !select.next() ||
        !select.getInt64(0, stored) || stored < -1) {
        return false;
    }
    restore(std::time_t(stored));
    return true;
}

bool ServiceLastTriggered::store(std::time_t time)
{
    const Database* database = service().database();
    if (!database) return false;
    SQLStatement update(*database, "UPDATE Service SET lastTriggered = ?1 WHERE serviceName = ?2;");
    // An UPDATE that matches no row still steps without error, so the change count decides.
    return update.isValid() && update.bindInt64(1, time) && update.bindText(2, service().name(), false) &&
           update.step() && database->changes() > 0;
}
