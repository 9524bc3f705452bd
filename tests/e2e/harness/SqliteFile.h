#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace e2e {

// Direct access to a database file for checks after the daemon has exited, or for seeding one
// before it starts. A failing statement fails the test.
class SqliteFile {
public:
    using Row = std::vector<std::optional<std::string>>; // each column as text; NULL is empty

    // Opens an existing file; with `create`, makes it when missing.
    explicit SqliteFile(const std::filesystem::path& path, bool create = false);
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    ~SqliteFile();

    bool isOpen() const { return db_ != nullptr; }
    // Runs one statement and returns its rows.
    std::vector<Row> query(const std::string& sql);
    // The first column of the first row; empty when there is no row or the value is NULL.
    std::optional<std::string> scalar(const std::string& sql);
    // Runs a script of statements without results.
    bool exec(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// A script that stores a Z-Wave node as its inclusion would have: the adapter's row where it is
// missing, and thing `thingId` at `address` with its inclusion report, in room `roomId` or in none.
std::string storedZwaveThing(int thingId, const std::string& address, const std::string& inclusionReport,
                             std::optional<int> roomId = std::nullopt);

} // namespace e2e
