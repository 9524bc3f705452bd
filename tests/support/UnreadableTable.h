#pragma once

#include <sqlite3.h>

#include <cstring>

// While it lives, no statement prepared on the connection may read the table, as when the
// file cannot be read: a statement prepared before keeps running. It stands in for the
// storage failures during which a rollback must not depend on reading the file.
class UnreadableTable {
public:
    UnreadableTable(sqlite3* connection, const char* table) : connection_(connection), table_(table)
    {
        sqlite3_set_authorizer(connection_, &UnreadableTable::authorize, this);
    }
    ~UnreadableTable() { sqlite3_set_authorizer(connection_, nullptr, nullptr); }
    UnreadableTable(const UnreadableTable&) = delete;
    UnreadableTable& operator=(const UnreadableTable&) = delete;

private:
    static int authorize(void* self, int action, const char* table, const char*, const char*, const char*)
    {
        const char* refused = static_cast<UnreadableTable*>(self)->table_;
        return action == SQLITE_READ && table && std::strcmp(table, refused) == 0 ? SQLITE_DENY : SQLITE_OK;
    }

    sqlite3* connection_;
    const char* table_;
};
