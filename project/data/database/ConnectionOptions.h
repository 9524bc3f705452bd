#pragma once

#include <initializer_list>
#include <vector>

struct sqlite3;

// Sets options of a connection (sqlite3_db_config's on/off ones) for its scope and gives each
// back the value it had before, read from the connection first: a connection that outlives the
// scope runs on as it was set. An option the connection does not know is left alone. Outside a
// transaction, where SQLite takes every such setting.
class ConnectionOptions {
public:
    struct Option {
        int option; // an SQLITE_DBCONFIG_* that takes an int and gives its setting back
        int value;
    };

    ConnectionOptions(sqlite3* connection, std::initializer_list<Option> options);
    ~ConnectionOptions();
    ConnectionOptions(const ConnectionOptions&) = delete;
    ConnectionOptions& operator=(const ConnectionOptions&) = delete;

private:
    sqlite3* connection_;
    // Each option set, with the value it had.
    std::vector<Option> previous_;
};
