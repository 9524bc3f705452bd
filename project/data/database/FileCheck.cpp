#include "data/database/FileCheck.h"

#include <sqlite3.h>

#include <utility>

namespace {

// The check's first row: "ok" alone for a sound file, else one row per fault.
FileCheck findingOfRow(sqlite3_stmt* statement)
{
    const unsigned char* text = sqlite3_column_text(statement, 0);
    std::string said = text ? reinterpret_cast<const char*>(text) : "";
    const FileCheck::Finding finding = said == "ok" ? FileCheck::Finding::sound : FileCheck::Finding::damaged;
    return {finding, std::move(said)};
}

FileCheck findingOfFailure(sqlite3* connection, int result)
{
    const FileCheck::Finding finding =
        isDamageReport(result) ? FileCheck::Finding::damaged : FileCheck::Finding::unreadable;
    return {finding, connection ? sqlite3_errmsg(connection) : sqlite3_errstr(result)};
}

} // namespace

FileCheck checkFile(HL::CStringView path)
{
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    if (result == SQLITE_OK) result = sqlite3_prepare_v2(connection, "PRAGMA quick_check;", -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    FileCheck check = result == SQLITE_ROW ? findingOfRow(statement) : findingOfFailure(connection, result);
    sqlite3_finalize(statement);
    sqlite3_close_v2(connection);
    return check;
}

bool isDamageReport(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
