#pragma once

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace MigrationTesting {

// Every row of the query, its columns joined by "|" (NULL shown as "<null>").
inline std::vector<std::string> rows(Database& db, const std::string& sql)
{
    std::vector<std::string> result;
    SQLStatement select(db, sql);
    const int columns = select.isValid() ? sqlite3_column_count(select.handle()) : 0;
    while (select.next()) {
        std::string row;
        for (int column = 0; column < columns; ++column) {
            std::string text;
            select.getTextOr(column, text, "<null>");
            row += (column ? "|" : "") + text;
        }
        result.push_back(row);
    }
    return result;
}

// Tables with their columns, foreign keys and indexes, as SQLite reports them.
inline std::string schemaOf(Database& db)
{
    std::string schema;
    for (const auto& table :
         rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name;")) {
        schema += "table " + table + "\n";
        for (const auto& column : rows(db, "SELECT * FROM pragma_table_info('" + table + "');"))
            schema += "  column " + column + "\n";
        for (const auto& key : rows(db, "SELECT * FROM pragma_foreign_key_list('" + table + "');"))
            schema += "  references " + key + "\n";
        for (const auto& index :
             rows(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + table + "') ORDER BY name;"))
            schema += "  index " + index + "\n";
    }
    for (const auto& other : rows(db, "SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index');"))
        schema += "other " + other + "\n";
    return schema;
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MigrationTest : public testing::Test {
protected:
    // The hub's folder of the database exists; the chain makes only the backup folder.
    MigrationTest()
    {
        scratchRootPath();
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
    }

    // A new database file, configured as the daemon configures its own.
    std::unique_ptr<Database> open(const std::string& name)
    {
        auto db = std::make_unique<Database>(scratch.file(name));
        EXPECT_TRUE(db->exec(Database::OPEN_TIME_SCRIPT));
        return db;
    }

    // A database brought by the chain's own steps to `version`, its progress lines swallowed.
    std::unique_ptr<Database> atVersion(int version, const std::string& name = "storage.sqlite")
    {
        auto db = open(name);
        testing::internal::CaptureStdout();
        const bool ok = Migration::migrateTo(*db, version);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        EXPECT_EQ(db->userVersion(), version);
        return db;
    }

    // Runs the whole chain; the progress lines it wrote are kept in `output`.
    bool migrate(Database& db)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = Migration::migrate(db);
        output = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        return ok;
    }

    void exec(Database& db, const std::string& script) { ASSERT_TRUE(db.exec(script)) << script; }

    ScratchFolder scratch;
    std::string output;
    std::string errors;
};

} // namespace MigrationTesting
