/*
 * Wraps one SQL statement in calls that return the object itself, so that they can be chained, and
 * keeps the latest outcome in ok_. prepare must come first, as it creates the statement the others
 * work on. Binds and reads do nothing unless live() holds, while step and next then set ok_ to
 * false.
 */
#include "data/database/FluentDB.h"

#include "data/database.h"

FluentDB::FluentDB(Database& database)
    : database_(&database), ok_(database.isOpen())
{
}

FluentDB& FluentDB::prepare(HL::TemporaryStringView sql)
{
    statement_.emplace(*database_, sql);
    ok_ = statement_->isValid();
    return *this;
}

FluentDB& FluentDB::reset()
{
    // Does not ask live(), so a statement whose last call failed can be used again after a
    // successful reset.
    ok_ = statement_ && statement_->reset();
    return *this;
}

FluentDB& FluentDB::step()
{
    ok_ = live() && statement_->step();
    return *this;
}

FluentDB& FluentDB::next()
{
    // Running out of rows also ends with ok_ false, so a reset must precede another run.
    ok_ = live() && statement_->next();
    return *this;
}

FluentDB& FluentDB::bind(int index, std::int64_t value)
{
    if (live()) ok_ = statement_->bindInt64(index, value);
    return *this;
}

FluentDB& FluentDB::bind(int index, std::int32_t value)
{
    if (live()) ok_ = statement_->bindInt(index, value);
    return *this;
}

FluentDB& FluentDB::bind(int index, HL::TemporaryStringView value)
{
    if (live()) ok_ = statement_->bindText(index, value, true);
    return *this;
}

FluentDB& FluentDB::bind(int index, const std::optional<std::int64_t>& value)
{
    if (live()) ok_ = value ? statement_->bindInt64(index, *value) : statement_->bindNull(index);
    return *this;
}

FluentDB& FluentDB::get(int column, std::int64_t& out)
{
    if (live()) ok_ = statement_->getInt64(column, out);
    return *this;
}

FluentDB& FluentDB::get(int column, std::int32_t& out)
{
    if (live()) ok_ = statement_->getInt(column, out);
    return *this;
}

FluentDB& FluentDB::get(int column, std::string& out)
{
    if (live()) ok_ = statement_->getText(column, out);
    return *this;
}

FluentDB& FluentDB::get(int column, std::optional<std::int64_t>& out)
{
    // A NULL column empties out and counts as success; a failed read leaves out with its old
    // value.
    if (!live()) return *this;
    if (statement_->isNull(column)) {
        out.reset();
        return *this;
    }
    std::int64_t value = 0;
    ok_ = statement_->getInt64(column, value);
    if (ok_) out = value;
    return *this;
}
