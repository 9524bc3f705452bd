#pragma once

#include "data/database/SQLStatement.h"
#include "util/StringView.h"

#include <cstdint>
#include <optional>
#include <string>

class Database;

// A chain over one statement with one success flag, read once at its end:
//   FluentDB(db).prepare("DELETE FROM x WHERE id = ?1;").exec(id).ok()
// Once a link fails, the following binds, steps and reads do nothing; `prepare` and
// `reset` make the chain live again.
class FluentDB {
public:
    explicit FluentDB(Database& database);

    FluentDB& prepare(HL::TemporaryStringView sql);
    FluentDB& reset();
    FluentDB& step();
    // The flag becomes false after the last row as well as on an error.
    FluentDB& next();

    // An empty text binds NULL, and the text is not copied.
    FluentDB& bind(int index, std::int64_t value);
    FluentDB& bind(int index, std::int32_t value);
    FluentDB& bind(int index, HL::TemporaryStringView value);
    FluentDB& bind(int index, const std::string& value) { return bind(index, HL::TemporaryStringView(value)); }
    FluentDB& bind(int index, const char* value) { return bind(index, HL::TemporaryStringView(value)); }
    // An empty optional binds NULL.
    FluentDB& bind(int index, const std::optional<std::int64_t>& value);

    FluentDB& get(int column, std::int64_t& out);
    FluentDB& get(int column, std::int32_t& out);
    FluentDB& get(int column, std::string& out);
    // NULL gives an empty optional.
    FluentDB& get(int column, std::optional<std::int64_t>& out);

    // Binds the values at parameters 1, 2, 3, ...
    template <typename... Values>
    FluentDB& bindAll(const Values&... values)
    {
        int index = 1;
        (bind(index++, values), ...);
        return *this;
    }

    // Runs the prepared statement again with new values.
    template <typename... Values>
    FluentDB& exec(const Values&... values)
    {
        reset();
        bindAll(values...);
        return step();
    }

    // Reads the next row into the outputs, from column 0 on.
    template <typename... Outs>
    FluentDB& fetch(Outs&... outs)
    {
        next();
        int column = 0;
        (get(column++, outs), ...);
        return *this;
    }

    bool ok() const { return ok_; }
    SQLStatement* statement() { return statement_ ? &*statement_ : nullptr; }

private:
    bool live() const { return ok_ && statement_; }

    Database* database_;
    std::optional<SQLStatement> statement_;
    bool ok_;
};
