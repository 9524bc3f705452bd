#pragma once

struct sqlite3;

namespace Migration {

// The scripts of the chain were written for an SQLite that read double-quoted text as a
// string literal where no column has that name, and whose ALTER TABLE RENAME with
// foreign keys off left other tables' references to the old name alone (a rebuilt table
// takes its old name back and keeps them). Newer versions need both asked for; this
// guard turns them on for its scope and restores the connection's settings after it.
class LegacySqlSettings {
public:
    explicit LegacySqlSettings(sqlite3* connection);
    ~LegacySqlSettings();
    LegacySqlSettings(const LegacySqlSettings&) = delete;
    LegacySqlSettings& operator=(const LegacySqlSettings&) = delete;

private:
    sqlite3* connection_;
    int legacyAlterTable_ = 0;
    int quotedStringsInStatements_ = 1;
    int quotedStringsInSchema_ = 1;
};

} // namespace Migration
