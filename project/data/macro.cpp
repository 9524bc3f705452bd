/*
 * Ties a macro object to its database row by id and deletes that row on request.
 */
#include "data/macro.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "util/RequestError.h"

Macro::Macro(std::shared_ptr<Database> database, int64_t id)
    : database_(std::move(database))
    , id_(id)
{
}

Json::Value Macro::toJson() const
{
    return Json::Value(Json::objectValue);
}

bool Macro::removeFromDatabase(Message* request)
{
    SQLStatement statement(*database_, "DELETE FROM macro WHERE macroId = ?1;");
    // The chain stops at the first failure, so nothing is bound or run on a statement that could
    // not be prepared.
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id_), request, "failed to bind id")
        && HL::respondIfFailed(statement.step(), request, "failed to delete macro");
}
