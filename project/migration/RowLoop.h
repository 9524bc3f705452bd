#pragma once

#include "util/Function.h"

#include <cstdint>
#include <vector>

class SQLStatement;

namespace Migration {

// Called once per row with the statement and the row's success flag, which starts true.
using RowCallback = HL::Function<void(SQLStatement&, bool&)>;

// Visits every row, also after one failed. True when every row succeeded and the rows
// were read to their end: a loop cut short by an SQLite error fails.
bool forEachRow(SQLStatement& statement, RowCallback callback);

// A row callback that appends column 0, a 64-bit integer, to the vector.
void readInt64Column(std::vector<std::int64_t>* values, SQLStatement& statement, bool& ok);

} // namespace Migration
