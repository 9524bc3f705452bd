#include "harness/SqliteFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace e2e {

SqliteFile::SqliteFile(const std::filesystem::path& path, bool create)
{
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

std::vector<SqliteFile::Row> SqliteFile::query(const std::string& sql)
{
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare \"" << sql << "\": " << (db_ ? sqlite3_errmsg(db_) : "no database");
        return rows;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        Row& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
        }
    }
    if (result != SQLITE_DONE)
        ADD_FAILURE() << "\"" << sql << "\" failed: " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return rows;
}

std::optional<std::string> SqliteFile::scalar(const std::string& sql)
{
    std::vector<Row> rows = query(sql);
    if (rows.empty() || rows.front().empty())
        return std::nullopt;
    return rows.front().front();
}

bool SqliteFile::exec(const std::string& sql)
{
    char* error = nullptr;
    bool ok = db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        ADD_FAILURE() << "\"" << sql << "\" failed: " << (error ? error : "no database");
    sqlite3_free(error);
    return ok;
}

} // namespace e2e
