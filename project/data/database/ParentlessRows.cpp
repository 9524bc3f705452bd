#include "data/database/ParentlessRows.h"

#include "data/database/ConnectionOptions.h"
#include "data/database/SQLStatement.h"
#include "data/database/SqlIdentifier.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "util/KeyedRows.h"

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What the parent's delete would have done to the row, by the action's name in
// "PRAGMA foreign_key_list".
enum class Mend : std::uint8_t { deleteRow, setNull, count };
constexpr HL::KeyedText<Mend> mendActions[] = {{Mend::deleteRow, "CASCADE"}, {Mend::setNull, "SET NULL"}};
static_assert(HL::textsFollowKeys(mendActions));

std::optional<Mend> mendOf(std::string_view action)
{
    for (const auto& row : mendActions)
        if (action == row.text) return row.key;
    return std::nullopt;
}

// A foreign key of a table, as its mend needs it: the statement that mends one of its rows (the
// rowid bound as 1), none when its action leaves the row.
using MendStatements = std::map<std::int64_t, std::string>;

std::string mendStatement(Mend mend, const std::string& table, const std::vector<std::string>& columns)
{
    if (mend == Mend::deleteRow) return "DELETE FROM " + sqlIdentifier(table) + " WHERE rowid = ?1;";
    std::string assignments;
    for (const std::string& column : columns)
        assignments += (assignments.empty() ? "" : ", ") + sqlIdentifier(column) + " = NULL";
    return "UPDATE " + sqlIdentifier(table) + " SET " + assignments + " WHERE rowid = ?1;";
}

std::optional<MendStatements> mendStatementsOf(Database& database, const std::string& table)
{
    SQLStatement keys(database, "SELECT id, \"from\", on_delete FROM pragma_foreign_key_list(?1);");
    if (!keys.isValid() || !keys.bindText(1, table, false)) return std::nullopt;
    std::map<std::int64_t, std::pair<std::optional<Mend>, std::vector<std::string>>> byKey;
    while (keys.next()) {
        std::int64_t id = 0;
        std::string column, action;
        keys.getInt64(0, id);
        keys.getText(1, column);
        keys.getText(2, action);
        auto& [mend, columns] = byKey[id];
        mend = mendOf(action);
        columns.push_back(std::move(column));
    }
    if (!keys.isDone()) return std::nullopt;
    MendStatements statements;
    for (const auto& [id, key] : byKey)
        if (key.first) statements[id] = mendStatement(*key.first, table, key.second);
    return statements;
}

// A row of "PRAGMA foreign_key_check": its table, its rowid and the foreign key it breaks.
struct BrokenKey {
    std::string table;
    std::int64_t rowid;
    std::int64_t key;
};

// Every row whose parent is gone, read whole before any is mended. A table without rowid has none
// to name its rows by, and is left as it is.
std::optional<std::vector<BrokenKey>> brokenKeys(Database& database)
{
    SQLStatement check(database, "PRAGMA foreign_key_check;");
    if (!check.isValid()) return std::nullopt;
    std::vector<BrokenKey> broken;
    while (check.next()) {
        BrokenKey row;
        check.getText(0, row.table);
        if (check.getInt64(1, row.rowid) && check.getInt64(3, row.key)) broken.push_back(std::move(row));
    }
    if (!check.isDone()) return std::nullopt;
    return broken;
}

bool runMend(Database& database, const std::string& sql, std::int64_t rowid, std::int64_t& changed)
{
    SQLStatement mend(database, sql);
    if (!mend.isValid() || !mend.bindInt64(1, rowid) || !mend.step()) return false;
    changed += database.changes();
    return true;
}

// One look at the file and the mends of what it found: the rows changed, 0 once none is left to
// mend.
std::optional<std::int64_t> mendOnce(Database& database, std::map<std::string, MendStatements>& tables)
{
    const std::optional<std::vector<BrokenKey>> broken = brokenKeys(database);
    if (!broken) return std::nullopt;
    std::int64_t changed = 0;
    for (const BrokenKey& row : *broken) {
        auto table = tables.find(row.table);
        if (table == tables.end()) {
            std::optional<MendStatements> statements = mendStatementsOf(database, row.table);
            if (!statements) return std::nullopt;
            table = tables.emplace(row.table, std::move(*statements)).first;
        }
        const auto statement = table->second.find(row.key);
        if (statement != table->second.end() && !runMend(database, statement->second, row.rowid, changed))
            return std::nullopt;
    }
    return changed;
}

} // namespace

std::optional<std::int64_t> removeParentlessRows(Database& database)
{
    // The mends delete the rows themselves, so that each is counted, and a grandchild a delete
    // leaves without its parent is found by the next look.
    const ConnectionOptions byHand(database.handle(), {{SQLITE_DBCONFIG_ENABLE_FKEY, 0}});
    Transaction transaction(database);
    if (!transaction.isActive()) return std::nullopt;
    std::map<std::string, MendStatements> tables;
    std::int64_t changed = 0;
    for (;;) {
        const std::optional<std::int64_t> mended = mendOnce(database, tables);
        if (!mended) return std::nullopt;
        if (*mended == 0) break;
        changed += *mended;
    }
    if (changed > 0 && !transaction.commit()) return std::nullopt;
    return changed;
}

bool holdsParentlessRows(HL::CStringView path)
{
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_prepare_v2(connection, "PRAGMA foreign_key_check;", -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_close_v2(connection);
    return result == SQLITE_ROW;
}
