/*
 * Ties a named house mode to the macro that runs when the mode is taken on. loadAll builds the
 * modes from the database, and each listens to the store for added rooms during its lifetime.
 * activate stores the mode, updates the current mode, tells clients and listeners, and runs the
 * macro last. A new room's default heating goes two ways, to the database through storeNewRoom and
 * into the macro through onAdd, both using newRoomSettings so that they agree.
 */
#include "data/scenes/housemode.h"

#include <iterator>

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "message/MessageHandler.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/KeyedRows.h"
#include "util/log.h"

namespace {

constexpr HL::CStringLiteralView logTag = "HouseMode";

struct NewRoomHeating {
    HouseModeCode mode;
    double desired;
};

// The heating target a new room gets in each mode's macro, row i for mode code i; modes with
// other names (none) give none.
constexpr double noHeatingTarget = -10000;
constexpr NewRoomHeating defaultHeatingDesired[] = {
    {HouseModeCode::home, 23},
    {HouseModeCode::away, 19},
    {HouseModeCode::sleep, 19},
    {HouseModeCode::vacation, 8},
    {HouseModeCode::none, noHeatingTarget},
};
// The mode code is used as the row index, so a row missing or out of order must stop the build
// rather than give a room another mode's temperature.
static_assert(HL::rowsFollowKeys(defaultHeatingDesired, [](const NewRoomHeating& row) { return row.mode; },
                                 static_cast<std::size_t>(HouseModeCode::none) + 1));

// A negative code turns into a huge index, which the bounds check in newRoomSettings refuses.
std::size_t modeRowOf(HouseModeCode code)
{
    return static_cast<std::size_t>(code);
}

} // namespace

// The code is parsed from name_, since the parameter has been moved from by then; a name that is
// no known mode gives none.
HouseMode::HouseMode(DataStorage& store, std::string name, int64_t macroId)
    : store_(store)
    , name_(std::move(name))
    , code_(houseModeCodeOf(name_))
    , macro_(std::make_shared<Macro>(store, store.getDatabase(), macroId, this, false))
{
    store_.addListener(static_cast<DataInterfaces::AddListener*>(this));
}

// Without this the store would keep a pointer to a destroyed listener. The cast matches the
// constructor's, so the same pointer is removed.
HouseMode::~HouseMode()
{
    store_.removeListener(static_cast<DataInterfaces::AddListener*>(this));
}

Json::Value HouseMode::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = name_;
    json["action"] = macro_->toJson();
    return json;
}

bool HouseMode::activate(Message* request, bool skipRooms)
{
    DataStorage& store = store_;
    // A mode that a restart would not come back in is not taken on: nothing changes.
    if (!store.setSetting("houseMode", name_)) {
        HL::log(HL::LogLevel::error, logTag, "failed to store the house mode '", name_, "'");
        return HL::respondIfFailed(false, request, "failed to store the house mode");
    }
    // Both previous values must be read before setCurrentMode replaces them.
    const HouseModeCode previousCode = store.getHouseModeCode();
    const std::string previousName = store.getCurrentMode();
    store.setCurrentMode(name_, code_);
    Json::Value change(Json::objectValue);
    change["prev"] = previousName;
    change["current"] = name_;
    Notify modeSet(Command::set, Component::hub, "mode", std::move(change));
    store.broadcast(std::move(modeSet));
    // Taking on the current mode again skips this call, yet the broadcast, the event and the macro
    // still happen.
    if (name_ != previousName) store.publishHouseChanged();
    // Comes after setCurrentMode, so a listener that asks the store already finds the new mode.
    store.eventHub().publishHouseModeChanged(previousCode, code_);
    // A failing macro makes the result false, but the mode stays taken on.
    return macro_->execute(request, skipRooms);
}

// Any value is accepted because set ignores it.
bool HouseMode::validateSet(const Json::Value&, Message*)
{
    return true;
}

bool HouseMode::set(const Json::Value&, Message* request)
{
    return activate(request, false);
}

void HouseMode::macroChanged()
{
    Notify edited(Command::edit, Component::mode, name_, toJson());
    store_.broadcast(std::move(edited));
}

// Home gives {"heating":{"desired":23}}. The mode none gives nothing, as its -10000 lies below the
// -500 limit.
std::optional<Json::Value> HouseMode::newRoomSettings() const
{
    if (modeRowOf(code_) >= std::size(defaultHeatingDesired)) return std::nullopt;
    const double desired = defaultHeatingDesired[modeRowOf(code_)].desired;
    if (desired < -500) return std::nullopt;
    Json::Value settings(Json::objectValue);
    settings["heating"]["desired"] = desired;
    return settings;
}

// A mode without a default has nothing to store and counts as success.
bool HouseMode::storeNewRoom(int64_t roomId) const
{
    const std::optional<Json::Value> settings = newRoomSettings();
    return !settings || macro_->persistEntry(Component::room, roomId, *settings);
}

void HouseMode::onAdd(Component component, int64_t id)
{
    if (component != Component::room) return;
    if (const std::optional<Json::Value> settings = newRoomSettings())
        macro_->takeStoredEntry(Component::room, id, *settings);
}

void HouseMode::edit(const DataStorage& store, Message& request)
{
    const std::shared_ptr<HouseMode> mode = MessageHandler::getMode(store, request);
    if (!mode) return;
    const Json::Value param = request.param();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")) return;
    // On a const value JsonCpp gives null for a missing member instead of inserting one. An edit
    // without an action changes nothing but is still announced and answered.
    const Json::Value& action = param["action"];
    if (!action.isNull()) {
        const std::unique_ptr<Macro::ActionList> actions = Macro::parseAction(action, &request);
        // A failed parse or update returns before the change is announced.
        if (!actions || !mode->macro_->update(*actions, &request)) return;
    }
    mode->macroChanged();
    MessageHandler::respondOkIf(true, request);
}

std::vector<std::shared_ptr<HouseMode>> HouseMode::loadAll(DataStorage& store)
{
    std::vector<std::shared_ptr<HouseMode>> modes;
    SQLStatement statement(*store.getDatabase(), "SELECT modeName, macroId FROM housemode;");
    while (statement.next()) {
        std::string name;
        int64_t macroId = 0;
        // A row with an unreadable column is skipped; the others still load.
        if (!statement.getText(0, name) || !statement.getInt64(1, macroId)) continue;
        modes.push_back(std::make_shared<HouseMode>(store, std::move(name), macroId));
    }
    return modes;
}
