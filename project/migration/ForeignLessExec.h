#pragma once

#include "util/StringView.h"

class Database;

namespace Migration {

// Runs a script that rebuilds tables with foreign-key enforcement off, inside its own
// transaction, and commits only when "PRAGMA foreign_key_check;" finds no violation.
// Refused while the connection is inside a transaction, where the setting cannot change.
bool foreignLessExec(Database& database, HL::CStringView script);

} // namespace Migration
