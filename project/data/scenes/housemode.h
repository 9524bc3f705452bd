#pragma once

#include "data/store/DataInterfaces.h"
#include "data/scenes/HouseModeCode.h"
#include "data/scenes/macro.h"
#include "request/Settable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

class DataStorage;
class Message;

// A named state of the whole home (home, away, sleep, vacation) with the macro that runs
// when the house switches to it. Modes are rows of the database: loaded, activated and
// edited, never added or removed. Each gives every new room its default heating target.
class HouseMode : public MessageInterfaces::Settable, public Macro::Listener, public DataInterfaces::AddListener {
public:
    // Loads the macro's entries; registers the mode as an add listener of the data store.
    HouseMode(DataStorage& store, std::string name, int64_t macroId);
    ~HouseMode() override;
    HouseMode(const HouseMode&) = delete;
    HouseMode& operator=(const HouseMode&) = delete;

    const std::string& name() const { return name_; }
    HouseModeCode code() const { return code_; }
    Macro& macro() const { return *macro_; }
    // {"id": name, "action": the macro's action}
    Json::Value toJson() const;
    // Makes this the house's current mode: stores it, tells the apps (the house object only
    // when the mode's name changed) and the event hub, then runs the macro. A mode that
    // cannot be stored changes nothing: false, with the request answered.
    bool activate(Message* request, bool skipRooms);

    // A set request activates the mode, whatever its param.
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;
    // Announces the mode's JSON as edited.
    void macroChanged() override;
    // A new room gets the mode's default heating target: stored in the room's own transaction,
    // so that no room is ever without it, and taken in once the room is added.
    bool storeNewRoom(int64_t roomId) const;
    void onAdd(Component component, int64_t id) override;

    // The edit request of component mode: merges its "action" into the macro.
    static void edit(const DataStorage& store, Message& request);

    // One mode per row of the housemode table whose name and macro id can be read.
    static std::vector<std::shared_ptr<HouseMode>> loadAll(DataStorage& store);

private:
    // The mode's default heating target of a new room; none for a mode without one.
    std::optional<Json::Value> newRoomSettings() const;

    DataStorage& store_;
    std::string name_;
    HouseModeCode code_;
    std::shared_ptr<Macro> macro_;
};
