#include "timers/Timer.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/macro.h"

Timer::Timer(std::shared_ptr<Database> database, int64_t id, bool enabled, std::shared_ptr<Macro> macro, bool isNew)
    : database_(std::move(database))
    , id_(id)
    , enabled_(enabled)
    , macro_(std::move(macro))
    , client_(database_, Component::timer, id, isNew)
{
}

Json::Value Timer::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["enabled"] = enabled_;
    json["action"] = macro_->toJson();
    json["client"] = client_.json();
    return json;
}

bool Timer::removeFromDatabase(Message* request)
{
    return macro_->removeFromDatabase(request);
}

std::vector<std::shared_ptr<Timer>> Timer::loadAll(DataStorage& store)
{
    const std::shared_ptr<Database> database = store.getDatabase();
    std::vector<std::shared_ptr<Timer>> timers;
    SQLStatement statement(*database, "SELECT timerId, enabled, time, pattern, modeName, shortcutId, macroId, "
                                      "lastTriggered FROM timer;");
    while (statement.next()) {
        int64_t id = 0;
        int32_t enabled = 0;
        int64_t macroId = 0;
        if (!statement.getInt64(0, id) || !statement.getInt(1, enabled) || !statement.getInt64(6, macroId)) continue;
        auto macro = std::make_shared<Macro>(store, database, macroId, nullptr, false);
        timers.push_back(std::make_shared<Timer>(database, id, enabled != 0, std::move(macro), false));
    }
    return timers;
}
