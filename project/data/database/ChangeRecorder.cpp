// SQLite's pre-update hook is compiled into the system's library but declared only on request.
#define SQLITE_ENABLE_PREUPDATE_HOOK

#include "data/database/ChangeRecorder.h"

#include "data/database/SqlIdentifier.h"
#include "util/LogTags.h"
#include "util/log.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A table's columns in their order, and which of them form its primary key; a table without
// rowid is found by its key, the others by their rowid, which a column of its own may carry.
// `schemaName` is SQLite's own copy of the name, which it passes to the hook while its schema
// stays loaded: a new one means the schema was read again, and with it maybe the table's shape.
struct Table {
    std::string name;
    const char* schemaName = nullptr;
    std::vector<std::string> columns;
    std::vector<std::size_t> key;
    bool withoutRowid = false;
    bool rowidInAColumn = false;
};

bool readTable(sqlite3* connection, Table& table)
{
    table.columns.clear();
    table.key.clear();
    sqlite3_stmt* statement = nullptr;
    const char* info = "SELECT name, pk, upper(type) = 'INTEGER' FROM pragma_table_info(?1) ORDER BY cid;";
    if (sqlite3_prepare_v2(connection, info, -1, &statement, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(statement, 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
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
    const std::string probe = "SELECT rowid FROM " + sqlIdentifier(table.name) + " LIMIT 0;";
    table.withoutRowid = sqlite3_prepare_v2(connection, probe.c_str(), -1, &statement, nullptr) != SQLITE_OK;
    sqlite3_finalize(statement);
    table.rowidInAColumn = !table.withoutRowid && table.key.size() == 1 && integerKey;
    return true;
}

// A value's bytes as a key: two values are one key when they hold the same type and bytes.
void appendKey(std::string& key, sqlite3_value* value)
{
    const int type = sqlite3_value_type(value);
    key += char(type);
    if (type == SQLITE_INTEGER) {
        const sqlite3_int64 number = sqlite3_value_int64(value);
        key.append(reinterpret_cast<const char*>(&number), sizeof number);
    } else if (type == SQLITE_FLOAT) {
        const double number = sqlite3_value_double(value);
        key.append(reinterpret_cast<const char*>(&number), sizeof number);
    } else if (type != SQLITE_NULL) {
        const void* bytes =
            type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value)) : sqlite3_value_blob(value);
        const int size = sqlite3_value_bytes(value);
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        if (bytes) key.append(static_cast<const char*>(bytes), std::size_t(size));
    }
}

// Where a row is: its table and its rowid, or, without rowid, its primary key's values.
struct RowKey {
    std::size_t table;
    sqlite3_int64 rowid;
    std::string values;
    bool operator==(const RowKey&) const = default;
    struct Hash {
        std::size_t operator()(const RowKey& key) const
        {
            return std::hash<sqlite3_int64>()(key.rowid) ^ std::hash<std::string>()(key.values) ^ (key.table << 20);
        }
    };
};

// A row as the file held it before the transaction: its values, or not there. A row of a table
// without rowid that was not there keeps its key's values, in the key's order.
struct FirstImage {
    RowKey where;
    bool existed;
    std::vector<ValueCopy> values;
};

// A few images are found faster by a look at each than through an index.
constexpr std::size_t imagesWithoutIndex = 32;
// The room for images kept from one transaction to the next.
constexpr std::size_t imagesKept = 256;

// A statement of the take-back, finalized with it.
struct Prepared {
    Prepared() = default;
    Prepared(Prepared&& other) noexcept : statement(std::exchange(other.statement, nullptr)) {}
    Prepared& operator=(Prepared&&) = delete;
    ~Prepared() { sqlite3_finalize(statement); }
    sqlite3_stmt* statement = nullptr;
};

} // namespace

struct ChangeRecorder::Log {
    sqlite3* hooked = nullptr;
    // The connection whose tables `tables` describes.
    sqlite3* tablesOf = nullptr;
    std::vector<Table> tables;
    std::size_t lastTable = 0;
    std::vector<FirstImage> images;
    std::unordered_map<RowKey, std::size_t, RowKey::Hash> index;
    // A change the record could not describe: its table's columns could not be read or were not
    // those SQLite showed.
    bool incomplete = false;

    static void onChange(void* self, sqlite3* connection, int operation, const char* database, const char* table,
                         sqlite3_int64 oldKey, sqlite3_int64 newKey)
    {
        if (std::strcmp(database, "main") != 0) return;
        static_cast<Log*>(self)->record(connection, operation, table, oldKey, newKey);
    }

    void record(sqlite3* connection, int operation, const char* tableName, sqlite3_int64 oldKey, sqlite3_int64 newKey)
    {
        const std::size_t tableIndex = findTable(connection, tableName);
        if (tableIndex == tables.size()) {
            incomplete = true;
            return;
        }
        const Table& table = tables[tableIndex];
        const int columns = sqlite3_preupdate_count(connection);
        if (std::size_t(columns) != table.columns.size()) {
            incomplete = true;
            return;
        }
        RowKey before{tableIndex, table.withoutRowid ? 0 : oldKey, {}};
        if (operation != SQLITE_INSERT) {
            if (table.withoutRowid) keyValues(connection, table, sqlite3_preupdate_old, before.values, nullptr);
            if (!known(before)) {
                FirstImage image{before, true, {}};
                image.values.reserve(std::size_t(columns));
                for (int column = 0; column < columns; ++column) {
                    sqlite3_value* value = nullptr;
                    sqlite3_preupdate_old(connection, column, &value);
                    image.values.emplace_back(value);
                }
                add(std::move(image));
            }
        }
        if (operation == SQLITE_DELETE) return;
        // An insert, or an update that moves the row to a new key, puts a row where none was, unless
        // the transaction removed the one there before.
        FirstImage image{{tableIndex, table.withoutRowid ? 0 : newKey, {}}, false, {}};
        if (table.withoutRowid) keyValues(connection, table, sqlite3_preupdate_new, image.where.values, &image.values);
        if (operation == SQLITE_UPDATE && image.where == before) return;
        if (!known(image.where)) add(std::move(image));
    }

    // The table's index in `tables`, read when first met or when SQLite's schema was read again;
    // the size of `tables` when it cannot be read.
    std::size_t findTable(sqlite3* connection, const char* name)
    {
        if (lastTable < tables.size() && tables[lastTable].schemaName == name) return lastTable;
        std::size_t found = 0;
        while (found < tables.size() && tables[found].name != name) ++found;
        if (found == tables.size()) tables.push_back(Table{name, nullptr, {}, {}, false, false});
        Table& table = tables[found];
        if (table.schemaName != name) {
            if (!readTable(connection, table)) {
                table.schemaName = nullptr;
                return tables.size();
            }
            table.schemaName = name;
        }
        lastTable = found;
        return found;
    }

    using ValueOf = int (*)(sqlite3*, int, sqlite3_value**);
    static void keyValues(sqlite3* connection, const Table& table, ValueOf valueOf, std::string& key,
                          std::vector<ValueCopy>* copies)
    {
        for (const std::size_t column : table.key) {
            sqlite3_value* value = nullptr;
            valueOf(connection, int(column), &value);
            appendKey(key, value);
            if (copies) copies->emplace_back(value);
        }
    }

    bool known(const RowKey& where)
    {
        if (index.empty()) {
            for (auto image = images.rbegin(); image != images.rend(); ++image)
                if (image->where == where) return true;
            return false;
        }
        return index.find(where) != index.end();
    }

    void add(FirstImage image)
    {
        images.push_back(std::move(image));
        if (images.size() == imagesWithoutIndex + 1) {
            for (std::size_t at = 0; at < images.size(); ++at) index.emplace(images[at].where, at);
        } else if (!index.empty()) {
            index.emplace(images.back().where, images.size() - 1);
        }
    }

    // What a large transaction took (a load's) is given back; a small one's room is kept.
    void clear()
    {
        if (images.capacity() > imagesKept) images = std::vector<FirstImage>();
        images.clear();
        if (!index.empty()) index = decltype(index)();
        incomplete = false;
    }
};

ChangeRecorder::ChangeRecorder() = default;

ChangeRecorder::~ChangeRecorder()
{
    stop();
}

ChangeRecorder::ChangeRecorder(ChangeRecorder&& other) noexcept = default;

ChangeRecorder& ChangeRecorder::operator=(ChangeRecorder&& other) noexcept
{
    if (this != &other) {
        stop();
        log_ = std::move(other.log_);
    }
    return *this;
}

void ChangeRecorder::start(sqlite3* connection)
{
    if (!log_) log_ = std::make_unique<Log>();
    log_->clear();
    // Another connection holds other tables.
    if (log_->tablesOf != connection) forgetTables();
    log_->tablesOf = connection;
    log_->hooked = connection;
    if (connection) sqlite3_preupdate_hook(connection, &Log::onChange, log_.get());
}

// A newer recorder's hook stays.
void ChangeRecorder::stop()
{
    if (!log_ || !log_->hooked) return;
    void* current = sqlite3_preupdate_hook(log_->hooked, nullptr, nullptr);
    if (current && current != log_.get()) sqlite3_preupdate_hook(log_->hooked, &Log::onChange, current);
    log_->hooked = nullptr;
}

void ChangeRecorder::forgetTables()
{
    if (!log_) return;
    for (Table& table : log_->tables) table.schemaName = nullptr;
}

void ChangeRecorder::missedChanges()
{
    if (log_) log_->incomplete = true;
}

bool ChangeRecorder::recordedChanges() const
{
    return log_ && (!log_->images.empty() || log_->incomplete);
}

namespace {

// The take-back's statements of one table, prepared when first used.
struct TableStatements {
    Prepared remove;
    Prepared insert;
};

std::string whereKey(const Table& table)
{
    if (!table.withoutRowid) return " WHERE rowid = ?";
    std::string where;
    for (const std::size_t column : table.key)
        where += (where.empty() ? " WHERE " : " AND ") + sqlIdentifier(table.columns[column]) + " IS ?";
    return where;
}

std::string insertOf(const Table& table)
{
    const bool rowidApart = !table.withoutRowid && !table.rowidInAColumn;
    std::string columns = rowidApart ? "rowid" : "";
    std::string marks = rowidApart ? "?" : "";
    for (const std::string& column : table.columns) {
        columns += (columns.empty() ? "" : ", ") + sqlIdentifier(column);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "INSERT INTO " + sqlIdentifier(table.name) + " (" + columns + ") VALUES (" + marks + ")";
}

// Steps the statement once; the result, SQLITE_DONE when it ran.
int runOnce(sqlite3_stmt* statement)
{
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
}

} // namespace

int ChangeRecorder::takeBack(sqlite3* connection) const
{
    if (!log_) return SQLITE_OK;
    const Log& log = *log_;
    if (log.incomplete) {
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                "the change cannot be taken back out of the file: it changed what the record could not read");
        return SQLITE_ERROR;
    }
    std::vector<TableStatements> statements(log.tables.size());
    const auto prepared = [&](Prepared& slot, const std::string& sql) {
        if (!slot.statement) sqlite3_prepare_v2(connection, sql.c_str(), -1, &slot.statement, nullptr);
        return slot.statement;
    };
    const auto failed = [&](const FirstImage& image, int result) {
        HL::log(HL::LogLevel::error, HL::LogTag::database,
                "the change cannot be taken back out of the file: ", log.tables[image.where.table].name, ": ",
                sqlite3_errstr(result));
        return result;
    };
    // Every recorded row goes first, then the rows the file held come back: a value one of them
    // held that another holds now (a unique name moved) then meets no row still holding it.
    for (const FirstImage& image : log.images) {
        const Table& table = log.tables[image.where.table];
        sqlite3_stmt* remove = prepared(statements[image.where.table].remove,
                                        "DELETE FROM " + sqlIdentifier(table.name) + whereKey(table));
        if (!remove) return failed(image, sqlite3_errcode(connection));
        if (!table.withoutRowid) {
            sqlite3_bind_int64(remove, 1, image.where.rowid);
        } else {
            int bound = 1;
            for (std::size_t at = 0; at < table.key.size(); ++at)
                sqlite3_bind_value(remove, bound++, image.values[image.existed ? table.key[at] : at].copy);
        }
        if (const int result = runOnce(remove); result != SQLITE_DONE) return failed(image, result);
    }
    for (const FirstImage& image : log.images) {
        if (!image.existed) continue;
        const Table& table = log.tables[image.where.table];
        sqlite3_stmt* insert = prepared(statements[image.where.table].insert, insertOf(table));
        if (!insert) return failed(image, sqlite3_errcode(connection));
        int bound = 1;
        if (!table.withoutRowid && !table.rowidInAColumn) sqlite3_bind_int64(insert, bound++, image.where.rowid);
        for (const ValueCopy& value : image.values) sqlite3_bind_value(insert, bound++, value.copy);
        if (const int result = runOnce(insert); result != SQLITE_DONE) return failed(image, result);
    }
    return SQLITE_OK;
}
