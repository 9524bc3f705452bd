#pragma once

#include "migration/SchemaSteps.h"

class Database;

namespace Migration {

// The newest schema version, where the last step ends; a database at this version needs no step.
constexpr int CURRENT_VERSION = STEPS.back().to;

// Brings the open database from its stored version to the current one, step by step;
// a database without a schema is created. Progress lines go to standard output and
// refusals to standard error. False when the version is refused or a step fails; the
// steps completed before stay committed.
bool migrate(Database& database);

// Runs the chain only until the database is at `targetVersion` (no backup is made for
// a target of 7 or below). For building databases of older versions in tests.
bool migrateTo(Database& database, int targetVersion);

} // namespace Migration
