/*
 * Saves three options of an SQLite connection, turns them on, and writes the saved values back on
 * destruction, so the guard must end before the connection is closed. A null connection makes both
 * ends do nothing.
 */
#include "migration/LegacySqlSettings.h"

#include <sqlite3.h>

namespace Migration {

namespace {

// Sets the option and leaves its previous value in `previous`.
void swapOption(sqlite3* connection, int option, int value, int& previous)
{
    // A negative value only reports the option, so this has to come before the new value is set.
    sqlite3_db_config(connection, option, -1, &previous);
    sqlite3_db_config(connection, option, value, nullptr);
}

} // namespace

LegacySqlSettings::LegacySqlSettings(sqlite3* connection) : connection_(connection)
{
    if (!connection_) return;
    swapOption(connection_, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, 1, legacyAlterTable_);
    swapOption(connection_, SQLITE_DBCONFIG_DQS_DML, 1, quotedStringsInStatements_);
    swapOption(connection_, SQLITE_DBCONFIG_DQS_DDL, 1, quotedStringsInSchema_);
}

LegacySqlSettings::~LegacySqlSettings()
{
    if (!connection_) return;
    sqlite3_db_config(connection_, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, legacyAlterTable_, nullptr);
    sqlite3_db_config(connection_, SQLITE_DBCONFIG_DQS_DML, quotedStringsInStatements_, nullptr);
    sqlite3_db_config(connection_, SQLITE_DBCONFIG_DQS_DDL, quotedStringsInSchema_, nullptr);
}

} // namespace Migration
