// SQLite's pre-update hook is compiled into the system's library but declared only on request.
#define SQLITE_ENABLE_PREUPDATE_HOOK

#include "data/database/ChangeRecorder.h"

#include "util/LogTags.h"
#include "util/log.h"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A copy of a value SQLite showed, freed with it.
struct ValueCopy {
    explicit ValueCopy(sqlite3_value* value) : copy(sqlite3_value_dup(value)) {}
    ~ValueCopy() { sqlite3_value_free(copy); }
    ValueCopy(ValueCopy&& other) noexcept : copy(std::exchange(other.copy, nullptr)) {}
    ValueCopy& operator=(ValueCopy&&) = delete;
    ValueCopy(const ValueCopy&) = delete;
    ValueCopy& operator=(const ValueCopy&) = delete;
    sqlite3_value* copy;
};

struct Change {
    int operation; // SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE
    std::string table;
    sqlite3_int64 oldKey;
    sqlite3_int64 newKey;
    std::vector<ValueCopy> before; // the row's values before an update or a delete
    std::vector<ValueCopy> after;  // after an insert or an update
};

std::string quoted(const std::string& name)
{
    std::string text = "\"";
    for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + '"';
}

// A table's columns in their order, and which of them form its primary key; a table without
// rowid is found by its key, the others by their rowid, which a column of its own may carry.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::size_t> key;
    bool withoutRowid = false;
    bool rowidInAColumn = false;
};

bool readTable(sqlite3* connection, const std::string& name, Table& table)
{
    sqlite3_stmt* statement = nullptr;
    const std::string info = "SELECT name, pk, upper(type) = 'INTEGER' FROM pragma_table_info(?1) ORDER BY cid;";
    if (sqlite3_prepare_v2(connection, info.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int result;
    bool integerKey = false;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        if (sqlite3_column_int(statement, 1) > 0) {
            table.key.push_back(table.columns.size());
            integerKey = sqlite3_column_int(statement, 2) != 0;
        }
        table.columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE || table.columns.empty()) return false;
    // A table without rowid has no such column to select.
    const std::string probe = "SELECT rowid FROM " + quoted(name) + " LIMIT 0;";
    table.withoutRowid = sqlite3_prepare_v2(connection, probe.c_str(), -1, &statement, nullptr) != SQLITE_OK;
    sqlite3_finalize(statement);
    table.rowidInAColumn = !table.withoutRowid && table.key.size() == 1 && integerKey;
    return true;
}

// The statement that undoes one change, with its values bound in order.
struct Undo {
    std::string sql;
    std::vector<sqlite3_value*> values;
    std::vector<sqlite3_int64> keys; // bound after the values
};

void whereKey(const Table& table, const Change& change, Undo& undo)
{
    if (!table.withoutRowid) {
        undo.sql += " WHERE rowid = ?";
        undo.keys.push_back(change.newKey);
        return;
    }
    const char* joint = " WHERE ";
    for (const std::size_t column : table.key) {
        undo.sql += joint + quoted(table.columns[column]) + " IS ?";
        undo.values.push_back(change.after[column].copy);
        joint = " AND ";
    }
}

Undo undoOf(const Table& table, const Change& change)
{
    Undo undo;
    const std::string name = quoted(change.table);
    if (change.operation == SQLITE_INSERT) {
        undo.sql = "DELETE FROM " + name;
        whereKey(table, change, undo);
    } else if (change.operation == SQLITE_DELETE) {
        const bool rowidApart = !table.withoutRowid && !table.rowidInAColumn;
        std::string columns = rowidApart ? "rowid" : "";
        std::string marks = rowidApart ? "?" : "";
        for (std::size_t column = 0; column < table.columns.size(); ++column) {
            columns += (columns.empty() ? "" : ", ") + quoted(table.columns[column]);
            marks += marks.empty() ? "?" : ", ?";
            undo.values.push_back(change.before[column].copy);
        }
        undo.sql = "INSERT INTO " + name + " (" + columns + ") VALUES (" + marks + ")";
        if (rowidApart) undo.keys.insert(undo.keys.begin(), change.oldKey);
    } else {
        undo.sql = "UPDATE " + name + " SET ";
        for (std::size_t column = 0; column < table.columns.size(); ++column) {
            undo.sql += (column ? ", " : "") + quoted(table.columns[column]) + " = ?";
            undo.values.push_back(change.before[column].copy);
        }
        if (!table.withoutRowid && !table.rowidInAColumn) {
            undo.sql += ", rowid = ?";
            undo.keys.push_back(change.oldKey);
        }
        whereKey(table, change, undo);
    }
    return undo;
}

// A row the undo must find changes exactly one row; one it makes, one too.
bool run(sqlite3* connection, const Undo& undo, bool keysFirst)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, undo.sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
    int index = 1;
    const auto bindKeys = [&] {
        for (const sqlite3_int64 key : undo.keys) sqlite3_bind_int64(statement, index++, key);
    };
    if (keysFirst) bindKeys();
    for (sqlite3_value* value : undo.values) sqlite3_bind_value(statement, index++, value);
    if (!keysFirst) bindKeys();
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return result == SQLITE_DONE && sqlite3_changes(connection) == 1;
}

} // namespace

struct ChangeRecorder::Log {
    sqlite3* connection;
    std::vector<Change> changes;

    static void onChange(void* self, sqlite3* connection, int operation, const char* database, const char* table,
                         sqlite3_int64 oldKey, sqlite3_int64 newKey)
    {
        if (std::string_view(database) != "main") return;
        Change change{operation, table, oldKey, newKey, {}, {}};
        const int columns = sqlite3_preupdate_count(connection);
        for (int column = 0; column < columns; ++column) {
            sqlite3_value* value = nullptr;
            if (operation != SQLITE_INSERT && sqlite3_preupdate_old(connection, column, &value) == SQLITE_OK)
                change.before.emplace_back(value);
            if (operation != SQLITE_DELETE && sqlite3_preupdate_new(connection, column, &value) == SQLITE_OK)
                change.after.emplace_back(value);
        }
        static_cast<Log*>(self)->changes.push_back(std::move(change));
    }
};

ChangeRecorder::ChangeRecorder() = default;

ChangeRecorder::ChangeRecorder(sqlite3* connection) : log_(std::make_unique<Log>(Log{connection, {}}))
{
    if (connection) sqlite3_preupdate_hook(connection, &Log::onChange, log_.get());
}

ChangeRecorder::~ChangeRecorder()
{
    stopRecording();
}

ChangeRecorder::ChangeRecorder(ChangeRecorder&& other) noexcept = default;

ChangeRecorder& ChangeRecorder::operator=(ChangeRecorder&& other) noexcept
{
    if (this != &other) {
        stopRecording();
        log_ = std::move(other.log_);
    }
    return *this;
}

// A newer recorder's hook stays.
void ChangeRecorder::stopRecording()
{
    if (!log_ || !log_->connection) return;
    void* current = sqlite3_preupdate_hook(log_->connection, nullptr, nullptr);
    if (current && current != log_.get()) sqlite3_preupdate_hook(log_->connection, &Log::onChange, current);
    log_->connection = nullptr;
}

bool ChangeRecorder::recordedChanges() const
{
    return log_ && !log_->changes.empty();
}

bool ChangeRecorder::takeBack() const
{
    if (!log_) return true;
    sqlite3* connection = log_->connection;
    if (!connection || sqlite3_exec(connection, "PRAGMA defer_foreign_keys = 1;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    for (auto change = log_->changes.rbegin(); change != log_->changes.rend(); ++change) {
        Table table;
        const std::size_t shown = change->operation == SQLITE_INSERT ? change->after.size() : change->before.size();
        if (!readTable(connection, change->table, table) || table.columns.size() != shown ||
            (table.withoutRowid && change->after.size() != shown && change->operation != SQLITE_DELETE) ||
            !run(connection, undoOf(table, *change), change->operation == SQLITE_DELETE)) {
            HL::log(HL::LogLevel::error, HL::LogTag::database, "the change cannot be taken back out of the file: ",
                    change->table, ": ", sqlite3_errmsg(connection));
            return false;
        }
    }
    return true;
}
