#include "data/database/ConnectionOptions.h"

#include <sqlite3.h>

ConnectionOptions::ConnectionOptions(sqlite3* connection, std::initializer_list<Option> options)
    : connection_(connection)
{
    if (!connection_) return;
    previous_.reserve(options.size());
    for (const Option& wanted : options) {
        // -1 asks for the setting without changing it; the value written back is the setting after
        // the call, so it is read before the change.
        int before = 0;
        if (sqlite3_db_config(connection_, wanted.option, -1, &before) != SQLITE_OK) continue;
        previous_.push_back({wanted.option, before});
        sqlite3_db_config(connection_, wanted.option, wanted.value, nullptr);
    }
}

ConnectionOptions::~ConnectionOptions()
{
    // Last set, first given back.
    for (auto option = previous_.rbegin(); option != previous_.rend(); ++option)
        sqlite3_db_config(connection_, option->option, option->value, nullptr);
}
