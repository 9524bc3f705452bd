/*
 * Pairs a row of the shortcut table with the macro it runs and with its client data, and renders
 * the three as one JSON object. Loading builds each macro from the id in the row, and removal is
 * handed to the macro.
 */
#include "data/shortcut.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "data/macro.h"

// client_ is built from the member database_, as the parameter is already moved from by then; this
// relies on database_ being declared before client_.
Shortcut::Shortcut(std::shared_ptr<Database> database, int64_t id, std::shared_ptr<Macro> macro, bool isNew)
    : database_(std::move(database))
    , id_(id)
    , macro_(std::move(macro))
    , client_(database_, Component::shortcut, id, isNew)
{
}

Json::Value Shortcut::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["action"] = macro_->toJson();
    json["client"] = client_.json();
    return json;
}

bool Shortcut::removeFromDatabase(Message* request)
{
    return macro_->removeFromDatabase(request);
}

std::vector<std::shared_ptr<Shortcut>> Shortcut::loadAll(const std::shared_ptr<Database>& database)
{
    std::vector<std::shared_ptr<Shortcut>> shortcuts;
    SQLStatement statement(*database, "SELECT shortcutId, macroId FROM shortcut;");
    while (statement.next()) {
        int64_t id = 0;
        int64_t macroId = 0;
        // An id that does not read as an integer skips this row alone; the rows after it still
        // load.
        if (!statement.getInt64(0, id) || !statement.getInt64(1, macroId)) continue;
        auto macro = std::make_shared<Macro>(database, macroId);
        shortcuts.push_back(std::make_shared<Shortcut>(database, id, std::move(macro), false));
    }
    return shortcuts;
}
