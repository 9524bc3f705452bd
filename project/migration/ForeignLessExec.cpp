#include "migration/ForeignLessExec.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "migration/ForeignKeyDisabler.h"

ForeignKeyDisabler::~ForeignKeyDisabler()
{
    if (mustRestore_) database_.runStatement("PRAGMA foreign_keys = ON;");
}

namespace Migration {

namespace {

bool switchForeignKeysOff(Database& database)
{
    int enabled = 0;
    return database.runStatement("PRAGMA foreign_keys = OFF;") && database.foreignKeysEnabled(enabled) && enabled == 0;
}

// One step that reaches the end of the rows: no violation anywhere.
bool foreignKeysConsistent(Database& database)
{
    SQLStatement check(database, "PRAGMA foreign_key_check;");
    return check.isValid() && check.step() && check.isDone();
}

bool execChecked(Database& database, HL::CStringView script)
{
    Transaction transaction(database);
    return transaction.isActive() && database.exec(script) && foreignKeysConsistent(database) &&
           transaction.commit();
}

} // namespace

bool foreignLessExec(Database& database, HL::CStringView script)
{
    if (database.inTransaction()) return false;
    ForeignKeyDisabler disabler(database);
    int enabledAtStart = 0;
    if (!database.foreignKeysEnabled(enabledAtStart)) return false;
    if (enabledAtStart) {
        // Set before switching off, so that a switch that fails its check is also undone.
        disabler.setMustRestore(true);
        if (!switchForeignKeysOff(database)) return false;
    }
    if (!execChecked(database, script)) return false;
    if (!enabledAtStart) return true;
    // The success path switches back itself, because a destructor could not report a failure.
    disabler.setMustRestore(false);
    int enabled = 0;
    return database.runStatement("PRAGMA foreign_keys = ON;") && database.foreignKeysEnabled(enabled) && enabled == 1;
}

} // namespace Migration
