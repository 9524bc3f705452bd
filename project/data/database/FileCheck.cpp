#include "data/database/FileCheck.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

// How the check says it could not read a page: the storage failed the read, which says nothing
// of the file's content. "unable to get the page" carries SQLite's code, which is damage when
// SQLite found the page itself wrong; the others come only from a failed read.
constexpr std::string_view unreadPageWithCode = "unable to get the page. error code=";
constexpr std::array<std::string_view, 2> unreadPageWords = {"failed to get page", "Failed to read ptrmap"};

bool saysAPageWasUnread(std::string_view said)
{
    for (std::size_t at = said.find(unreadPageWithCode); at != std::string_view::npos;
         at = said.find(unreadPageWithCode, at + 1)) {
        int code = 0;
        const std::string_view rest = said.substr(at + unreadPageWithCode.size());
        std::from_chars(rest.data(), rest.data() + rest.size(), code);
        if (!isDamageReport(code)) return true;
    }
    return std::ranges::any_of(unreadPageWords,
                               [said](std::string_view words) { return said.find(words) != std::string_view::npos; });
}

FileCheck findingOfFailure(sqlite3* connection, int result)
{
    const FileCheck::Finding finding =
        isDamageReport(result) ? FileCheck::Finding::damaged : FileCheck::Finding::unreadable;
    return {finding, connection ? sqlite3_errmsg(connection) : sqlite3_errstr(result)};
}

// The check's rows: "ok" alone for a sound file, else its faults. A fault that is a page the
// storage failed to give makes the file unreadable for now, whatever else the check found: the
// faults after it may be its echo (a page missed, "never used").
FileCheck findingOfRows(sqlite3* connection, sqlite3_stmt* statement)
{
    const unsigned char* text = sqlite3_column_text(statement, 0);
    FileCheck check{FileCheck::Finding::damaged, text ? reinterpret_cast<const char*>(text) : ""};
    if (check.said == "ok") check.finding = FileCheck::Finding::sound;
    int result = SQLITE_ROW;
    for (; result == SQLITE_ROW; result = sqlite3_step(statement)) {
        const unsigned char* row = sqlite3_column_text(statement, 0);
        if (row && saysAPageWasUnread(reinterpret_cast<const char*>(row)))
            check.finding = FileCheck::Finding::unreadable;
    }
    if (result == SQLITE_DONE) return check;
    // SQLite may end a check that found damage with the damage's code: its rows say more.
    FileCheck failure = findingOfFailure(connection, result);
    return failure.finding == FileCheck::Finding::damaged && check.finding != FileCheck::Finding::sound ? check
                                                                                                        : failure;
}

} // namespace

FileCheck checkFile(HL::CStringView path, FileCheck::Depth depth)
{
    const char* pragma = depth == FileCheck::Depth::structure ? "PRAGMA quick_check;" : "PRAGMA integrity_check;";
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    if (result == SQLITE_OK) result = sqlite3_prepare_v2(connection, pragma, -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    FileCheck check =
        result == SQLITE_ROW ? findingOfRows(connection, statement) : findingOfFailure(connection, result);
    sqlite3_finalize(statement);
    sqlite3_close_v2(connection);
    return check;
}

bool isDamageReport(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
