#pragma once

#include "data/HouseModeCode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

class Database;
class Macro;
class Message;

// A named house mode with the macro it runs when the house switches to it.
class HouseMode {
public:
    HouseMode(std::string name, std::shared_ptr<Macro> macro);

    const std::string& name() const { return name_; }
    HouseModeCode code() const { return code_; }
    // {"id": name, "action": the macro's action}
    Json::Value toJson() const;
    // Makes this the house's current mode, telling the apps and the event hub, then runs
    // its macro.
    bool activate(Message* request, bool skipRooms);

    // One mode per row of the housemode table.
    static std::vector<std::shared_ptr<HouseMode>> loadAll(const std::shared_ptr<Database>& database);

private:
    std::string name_;
    HouseModeCode code_;
    std::shared_ptr<Macro> macro_;
};
