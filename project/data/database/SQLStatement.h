#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class Database;

// One prepared statement. Every failure is logged (tag "SQLStatement") and reported as
// false; nothing throws. A failed step is also told to the database it runs on, which keeps
// its open transactions from committing when the storage failed; a write stepped after that
// fails at once, without a line. Parameters count from 1, columns from 0, as SQLite counts them.
class SQLStatement {
public:
    // Whether SQLite may keep using the caller's text (static) or copies it at once.
    enum class Lifetime { Static, Transient };

    SQLStatement() = default;
    // Compiles the first statement of the text on the database's connection; a closed
    // database logs that it is not open.
    SQLStatement(const Database& database, HL::TemporaryStringView sql);
    ~SQLStatement();

    SQLStatement(SQLStatement&& other) noexcept;
    SQLStatement& operator=(SQLStatement&& other) noexcept;
    SQLStatement(const SQLStatement&) = delete;
    SQLStatement& operator=(const SQLStatement&) = delete;
    void swap(SQLStatement& other) noexcept;

    bool isValid() const { return valid_; }
    // The last step reached the end of the rows.
    bool isDone() const { return done_; }
    sqlite3_stmt* handle() const { return statement_; }

    bool bindNull(int index);
    bool bindInt(int index, std::int32_t value);
    bool bindInt64(int index, std::int64_t value);
    // A null text binds NULL; so does an empty one when emptyAsNull is set. A negative
    // length means the text runs to its terminating zero.
    bool bindText(int index, const char* text, int length, bool emptyAsNull, Lifetime lifetime);
    bool bindText(int index, HL::TemporaryStringView text, bool emptyAsNull);
    bool bindTextTransient(int index, HL::TemporaryStringView text, bool emptyAsNull);
    // The bytes are not copied: they must outlive the step.
    bool bindBlob(int index, const void* data, std::size_t size);

    // True for a row and for the end of the rows (which sets done).
    bool step();
    // True while a row is available; false at the end and after an error.
    bool next();
    // Bindings stay bound.
    bool reset();
    bool clearBindings();

    // Each read leaves its out value untouched when it returns false.
    bool getInt(int column, std::int32_t& out) const;
    bool getInt64(int column, std::int64_t& out) const;
    // NULL reads as the empty text; always true.
    bool getText(int column, std::string& out) const;
    // NULL reads as the fallback; always true.
    bool getTextOr(int column, std::string& out, const std::string& fallback) const;
    // A view of the column, valid until the next step, reset or finalize; false for NULL.
    bool getTextView(int column, HL::StringView& out) const;
    // False for NULL.
    bool getBlob(int column, std::vector<std::uint8_t>& out) const;
    bool isNull(int column) const;

private:
    bool checkBind(int result, const char* typeWord, int index);
    bool check(int result, const char* operation);

    sqlite3_stmt* statement_ = nullptr;
    const Database* database_ = nullptr;
    bool valid_ = false;
    bool done_ = false;
};
