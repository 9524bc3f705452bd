/*
 * Opens a SQLite database for a test and runs SQL on it, turning a failure into a GoogleTest
 * failure that is recorded while the test goes on. The methods share the one connection made by
 * the constructor; after a failed open it stays null, and later calls report "no database".
 * scalar() reads through query(), while storedZwaveThing() only composes a script of several
 * statements, which needs exec() to run in full.
 */
#include "harness/SqliteFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace e2e {

SqliteFile::SqliteFile(const std::filesystem::path& path, bool create)
{
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, which SQLite usually supplies even for a failed open,
        // so it is read before the close.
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
    // Only the first statement of the text is compiled; whatever follows it is ignored.
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare \"" << sql << "\": " << (db_ ? sqlite3_errmsg(db_) : "no database");
        return rows;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        Row& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            // SQLite's text lives only until the next step, hence the copy; a null pointer stands
            // for an SQL NULL.
            row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
        }
    }
    // Rows fetched before the failure are still returned.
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

namespace {

// A text as an SQL literal.
std::string quoted(const std::string& text)
{
    // Doubles each inner quote: it's becomes 'it''s'.
    std::string literal = "'";
    for (char c : text) {
        literal += c;
        if (c == '\'') literal += c;
    }
    return literal + "'";
}

} // namespace

std::string storedZwaveThing(int thingId, const std::string& address, const std::string& inclusionReport,
                             std::optional<int> roomId)
{
    return "INSERT INTO TechnologyAdapter (adapterName) SELECT 'zwave-ad' WHERE NOT EXISTS "
           "(SELECT 1 FROM TechnologyAdapter WHERE adapterName = 'zwave-ad');"
           "INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime, "
           "updateTime, thingName, roomId) VALUES (" + std::to_string(thingId) +
           ", (SELECT min(adapterId) FROM TechnologyAdapter WHERE adapterName = 'zwave-ad'), " + quoted(address) +
           ", 'pt:j1/mt:evt/rt:ad/rn:zw/ad:1', " + quoted(inclusionReport) + ", 0, 0, NULL, " +
           (roomId ? std::to_string(*roomId) : std::string("NULL")) + ");";
}

} // namespace e2e
