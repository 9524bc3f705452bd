#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <optional>

class Database;

// Rows whose parent row is gone, as a connection that ran with foreign keys off leaves them, made
// what the schema's ON DELETE action would have made of them when the parent went: CASCADE deletes
// the row, SET NULL sets its key's columns to NULL. Rows such an action would not have touched
// (NO ACTION, RESTRICT: the parent's delete would have been refused; SET DEFAULT, which no table
// takes) stay. A row deleted so may leave its own children without their parent: they are made so
// in turn, until a look finds none to mend. All of it is one transaction, committed when it
// changed a row. The rows changed; empty when a statement or the commit failed, and nothing is.
// Outside a transaction, where the connection's foreign keys can be set off for it.
std::optional<std::int64_t> removeParentlessRows(Database& database);

// Whether the file at `path` holds a row whose parent is gone, as "PRAGMA foreign_key_check" reads
// it on a connection of its own that only reads: a look that brings nothing into the cache of a
// connection open on the file. False also when the look cannot read the file, which the reads
// that follow meet as they would.
bool holdsParentlessRows(HL::CStringView path);
