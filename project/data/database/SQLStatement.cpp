#include "data/database/SQLStatement.h"

#include "data/database.h"
#include "util/LogTags.h"

#include <sqlite3.h>

#include <utility>

namespace {

// The statement's own text and, with the bound values in place, its expanded text.
// The expanded text is asked for only when the line is written, and freed after it.
template <typename... Parts>
void logFailure(sqlite3_stmt* statement, const Parts&... head)
{
    if (!HL::isLogLevelEnabled(HL::LogLevel::error)) return;
    char* expanded = statement ? sqlite3_expanded_sql(statement) : nullptr;
    const char* sql = statement ? sqlite3_sql(statement) : nullptr;
    // A statement that never prepared has no text: the line ends after "Statement: ". The
    // statement and its values are escaped as every text is; the breaks before them are ours.
    HL::log(HL::LogLevel::error, HL::LogTag::sqlStatement, head..., HL::logLineBreak, "Statement: ", sql,
            HL::logLineBreak, "Expanded: ", expanded);
    sqlite3_free(expanded);
}

} // namespace

SQLStatement::SQLStatement(const Database& database, HL::TemporaryStringView sql) : database_(&database)
{
    sqlite3* connection = database.handle();
    if (!connection) {
        HL::log(HL::LogLevel::error, HL::LogTag::sqlStatement, "Error while preparing statement: database not open");
        return;
    }
    const int result = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    valid_ = result == SQLITE_OK;
    if (valid_) return;
    HL::log(HL::LogLevel::error, HL::LogTag::sqlStatement,
            "Error while preparing statement: ", sqlite3_errmsg(connection));
    // A preparation reads the schema from the file when it is not known yet.
    database.notePreparationFailure(result);
}

SQLStatement::~SQLStatement()
{
    sqlite3_finalize(statement_);
}

SQLStatement::SQLStatement(SQLStatement&& other) noexcept
{
    swap(other);
}

SQLStatement& SQLStatement::operator=(SQLStatement&& other) noexcept
{
    SQLStatement taken(std::move(other));
    swap(taken);
    return *this;
}

void SQLStatement::swap(SQLStatement& other) noexcept
{
    std::swap(statement_, other.statement_);
    std::swap(database_, other.database_);
    std::swap(valid_, other.valid_);
    std::swap(done_, other.done_);
}

bool SQLStatement::checkBind(int result, const char* typeWord, int index)
{
    if (result == SQLITE_OK) return true;
    logFailure(statement_, "SQL error while binding ", typeWord, " at index ", index, ": ", sqlite3_errstr(result));
    return false;
}

bool SQLStatement::check(int result, const char* operation)
{
    if (result == SQLITE_OK) return true;
    logFailure(statement_, "SQL error while ", operation, ": ", sqlite3_errstr(result));
    return false;
}

bool SQLStatement::bindNull(int index)
{
    return checkBind(sqlite3_bind_null(statement_, index), "null", index);
}

bool SQLStatement::bindInt(int index, std::int32_t value)
{
    return checkBind(sqlite3_bind_int(statement_, index, value), "int", index);
}

bool SQLStatement::bindInt64(int index, std::int64_t value)
{
    return checkBind(sqlite3_bind_int64(statement_, index, value), "int64", index);
}

bool SQLStatement::bindText(int index, const char* text, int length, bool emptyAsNull, Lifetime lifetime)
{
    // Emptiness comes from the length; only a text without one is looked at, and then
    // only its first byte, which a zero-terminated text always has.
    const bool empty = length == 0 || (length < 0 && text && text[0] == '\0');
    if (emptyAsNull && empty) text = nullptr;
    const sqlite3_destructor_type mode = lifetime == Lifetime::Static ? SQLITE_STATIC : SQLITE_TRANSIENT;
    return checkBind(sqlite3_bind_text(statement_, index, text, length, mode), "string", index);
}

bool SQLStatement::bindText(int index, HL::TemporaryStringView text, bool emptyAsNull)
{
    return bindText(index, text.data(), static_cast<int>(text.size()), emptyAsNull, Lifetime::Static);
}

bool SQLStatement::bindTextTransient(int index, HL::TemporaryStringView text, bool emptyAsNull)
{
    return bindText(index, text.data(), static_cast<int>(text.size()), emptyAsNull, Lifetime::Transient);
}

bool SQLStatement::bindBlob(int index, const void* data, std::size_t size)
{
    return checkBind(sqlite3_bind_blob64(statement_, index, data, size, SQLITE_STATIC), "blob", index);
}

bool SQLStatement::step()
{
    const bool write = !sqlite3_stmt_readonly(statement_);
    // A write after one the storage failed cannot be committed with the open transactions: it
    // neither runs nor logs, so that a long batch on a full disk costs one failure, not one a row.
    if (write && database_ && database_->storageFailed()) return false;
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) {
        done_ = true;
        return true;
    }
    logFailure(statement_, "SQL error while stepping: ", sqlite3_errstr(result));
    if (database_) database_->noteFailure(result, write);
    return false;
}

bool SQLStatement::next()
{
    return step() && !done_;
}

bool SQLStatement::reset()
{
    if (!check(sqlite3_reset(statement_), "resetting statement")) return false;
    done_ = false;
    return true;
}

bool SQLStatement::clearBindings()
{
    if (!check(sqlite3_clear_bindings(statement_), "clearing bindings")) return false;
    done_ = false;
    return true;
}

bool SQLStatement::getInt(int column, std::int32_t& out) const
{
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int(statement_, column);
    return true;
}

bool SQLStatement::getInt64(int column, std::int64_t& out) const
{
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int64(statement_, column);
    return true;
}

bool SQLStatement::getText(int column, std::string& out) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (text) out.assign(text, static_cast<std::size_t>(size));
    else out.clear();
    return true;
}

bool SQLStatement::getTextOr(int column, std::string& out, const std::string& fallback) const
{
    if (isNull(column)) {
        out = fallback;
        return true;
    }
    return getText(column, out);
}

bool SQLStatement::getTextView(int column, HL::StringView& out) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!text) return false;
    out = HL::StringView(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    return true;
}

bool SQLStatement::getBlob(int column, std::vector<std::uint8_t>& out) const
{
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (!data && isNull(column)) return false;
    out.assign(data, data + size);
    return true;
}

bool SQLStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
