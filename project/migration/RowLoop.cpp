/*
 * Steps through a statement's rows, hands each to a callback and folds the success flags into one
 * result.
 */
#include "migration/RowLoop.h"

#include "data/database/SQLStatement.h"

namespace Migration {

bool forEachRow(SQLStatement& statement, RowCallback callback)
{
    if (!statement.isValid()) return false;
    bool result = true;
    while (statement.next()) {
        bool rowOk = true;
        callback(statement, rowOk);
        result = result && rowOk;
    }
    return result && statement.isDone();
}

void readInt64Column(std::vector<std::int64_t>* values, SQLStatement& statement, bool& ok)
{
    std::int64_t value = 0;
    ok = statement.getInt64(0, value);
    // A failed read appends nothing, so the vector holds only values that were read.
    if (ok) values->push_back(value);
}

} // namespace Migration
