/*
 * Loads the house modes from their table, describes them as JSON and makes one current by handing
 * its name and code to the data storage.
 */
#include "data/housemode.h"

#include "data/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/macro.h"
#include "service/service.h"

// The code is derived from the member, since the parameter has been moved from by then; name_ has
// to stay declared before code_.
HouseMode::HouseMode(std::string name, std::shared_ptr<Macro> macro)
    : name_(std::move(name))
    , code_(houseModeCodeOf(name_))
    , macro_(std::move(macro))
{
}

Json::Value HouseMode::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = name_;
    // The macro is used unchecked, so a mode must be built with one.
    json["action"] = macro_->toJson();
    return json;
}

bool HouseMode::activate(Message*, bool)
{
    service().dataStorage.setHouseMode(name_, code_);
    // Running the mode's macro belongs to the scenes subsystem.
    return true;
}

std::vector<std::shared_ptr<HouseMode>> HouseMode::loadAll(const std::shared_ptr<Database>& database)
{
    std::vector<std::shared_ptr<HouseMode>> modes;
    SQLStatement statement(*database, "SELECT modeName, macroId FROM housemode;");
    while (statement.next()) {
        std::string name;
        int64_t macroId = 0;
        // A row whose name or macro id cannot be read is skipped, and loading goes on with the
        // next.
        if (!statement.getText(0, name) || !statement.getInt64(1, macroId)) continue;
        modes.push_back(std::make_shared<HouseMode>(std::move(name), std::make_shared<Macro>(database, macroId)));
    }
    return modes;
}
