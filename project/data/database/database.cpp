#include "data/database.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "util/LogTags.h"

#include <sqlite3.h>

namespace {

// How many virtual machine steps pass between two looks at the clock.
constexpr int stepsPerClockCheck = 10000;

// Reads column 0 of the one row of a PRAGMA as a 32-bit integer.
bool readPragmaInt(sqlite3* connection, HL::TemporaryStringView pragma, int& out)
{
    SQLStatement statement(connection, pragma);
    return statement.isValid() && statement.next() && statement.getInt(0, out);
}

} // namespace

Database::Database(HL::CStringView path, CallbackService* callbacks)
    : deferredActions_(this, callbacks)
{
    if (sqlite3_open(path.c_str(), &connection_) != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to set up sqlite: ", sqlite3_errmsg(connection_));
        close();
    }
}

Database::~Database()
{
    // Statements still prepared on the connection (one a caller still holds) keep it from
    // closing; it then goes as soon as the last of them is finalized, instead of staying
    // open for the life of the process.
    if (!close()) sqlite3_close_v2(connection_);
}

bool Database::close()
{
    if (!connection_) return true;
    // Prepared statements would keep the connection open.
    cachedStatements_.clear();
    const int result = sqlite3_close(connection_);
    if (result != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Error closing sqlite database: ", sqlite3_errstr(result));
        return false;
    }
    connection_ = nullptr;
    return true;
}

CachedStatement Database::cachedStatement(HL::CStringLiteralView sql)
{
    for (const auto& [text, statement] : cachedStatements_) {
        if (text == sql.c_str()) return CachedStatement(statement.get());
    }
    auto statement = std::make_unique<SQLStatement>(*this, sql);
    if (!statement->isValid()) return CachedStatement();
    cachedStatements_.emplace_back(sql.c_str(), std::move(statement));
    return CachedStatement(cachedStatements_.back().second.get());
}

bool Database::exec(HL::CStringView script)
{
    char* message = nullptr;
    const int result = sqlite3_exec(connection_, script.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "SQLite error on exec: ", message ? message : "");
    }
    sqlite3_free(message);
    return result == SQLITE_OK;
}

bool Database::runStatement(HL::TemporaryStringView sql)
{
    SQLStatement statement(connection_, sql);
    return statement.isValid() && statement.step();
}

bool Database::execInTransaction(HL::CStringView script)
{
    Transaction transaction(this);
    if (!transaction.isActive()) return false;
    if (!exec(script)) return false;
    return transaction.commit();
}

bool Database::foreignKeysEnabled(int& out)
{
    return readPragmaInt(connection_, "PRAGMA foreign_keys;", out);
}

int Database::userVersion() const
{
    int version = -1;
    return readPragmaInt(connection_, "PRAGMA user_version;", version) ? version : -1;
}

std::int64_t Database::lastInsertRowId() const
{
    return connection_ ? sqlite3_last_insert_rowid(connection_) : 0;
}

int Database::changes() const
{
    return connection_ ? sqlite3_changes(connection_) : 0;
}

std::int64_t Database::totalChanges() const
{
    return connection_ ? sqlite3_total_changes64(connection_) : 0;
}

bool Database::inTransaction() const
{
    return connection_ && sqlite3_get_autocommit(connection_) == 0;
}

void Database::limitRunTime(std::chrono::milliseconds budget)
{
    deadline_ = std::chrono::steady_clock::now() + budget;
    sqlite3_progress_handler(connection_, stepsPerClockCheck, &Database::pastDeadline, this);
}

int Database::pastDeadline(void* self)
{
    return std::chrono::steady_clock::now() > static_cast<Database*>(self)->deadline_ ? 1 : 0;
}

bool Database::replaceWith(const Database& source)
{
    if (!isOpen() || !source.isOpen()) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "replaceWith() called, but one of the databases were not open");
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(connection_, "main", source.connection_, "main");
    if (!backup) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to copy database: ", sqlite3_errmsg(connection_));
        return false;
    }
    const int result = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (result != SQLITE_DONE) {
        HL::log(HL::LogLevel::error, HL::LogTag::database, "Unable to copy database: ", sqlite3_errstr(result));
        return false;
    }
    return true;
}

void Database::exchangeConnection(Database& other)
{
    std::swap(connection_, other.connection_);
    std::swap(cachedStatements_, other.cachedStatements_);
}
