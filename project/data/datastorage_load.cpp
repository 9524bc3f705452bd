/*
 * Fills the in-memory model from the database in dependency order, settings first and timers last.
 * Rooms are built against the areas already loaded, and several loaders receive the store itself,
 * so moving one earlier could hand it an incomplete model. Setup that spans objects waits until
 * the maps are filled. Listeners are told at two points: once the settings are in, and at the very
 * end.
 */
#include "data/datastorage.h"

#include "data/device.h"

#include "data/HubId.h"
#include "data/SQLStatement.h"
#include "data/StoredProperties.h"
#include "data/area.h"
#include "data/database.h"
#include "data/housemode.h"
#include "data/room.h"
#include "data/shortcut.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Paths.h"
#include "util/log.h"

namespace {

// The collected objects enter the map only after their statement has finished; a later
// object replaces an earlier one of the same key.
template <typename Map, typename Objects, typename KeyOf>
void enterAll(Map& map, Objects&& objects, KeyOf keyOf)
{
    for (auto& object : objects) {
        auto key = keyOf(*object);
        map[key] = std::move(object);
    }
}

auto byId = [](const auto& object) { return object.id(); };

} // namespace

bool DataStorage::load()
{
    if (loaded_) {
        clear();
        // readSettings only adds or overwrites keys, so a setting whose row is gone would
        // otherwise survive a reload.
        settings_.clear();
    }
    hubId_ = HubId::read(HL::Paths::cpuInfo().c_str());
    readSiteData();
    readSettings();
    settingsReadListeners_.notify(&DataInterfaces::SettingsReadListener::onSettingsRead);
    loadAreas();
    loadRooms();
    loadThings();
    enterAll(devices_, loadDevices(database_), byId);
    enterAll(shortcuts_, Shortcut::loadAll(*this), byId);
    enterAll(houseModes_, HouseMode::loadAll(*this), [](const HouseMode& mode) { return mode.name(); });
    enterAll(timers_, Timer::loadAll(*this, localTime(std::time(nullptr))), byId);
    initializeModel();
    loaded_ = true;
    dataReadListeners_.notify(&DataInterfaces::DataReadListener::onDataRead);
    return true;
}

void DataStorage::readSettings()
{
    SQLStatement statement(*database_, "SELECT settingName, settingValue FROM setting;");
    if (statement.isValid()) {
        while (statement.next()) {
            std::string name, value;
            statement.getText(0, name);
            statement.getText(1, value);
            settings_[std::move(name)] = std::move(value);
        }
        // Text that does not parse as a level gives info; when the query is invalid, the log level
        // stays as it was.
        HL::setLogLevel(HL::parseLogLevel(getSetting("loglevel")).value_or(HL::LogLevel::info));
    }
    std::string mode = getSetting("houseMode");
    // Taken first, because the next line moves the text out of mode.
    const HouseModeCode code = houseModeCodeOf(mode);
    setCurrentMode(std::move(mode), code);
}

void DataStorage::loadAreas()
{
    enterAll(areas_, Area::loadAll(database_, *roomEnvironment_), byId);
}

void DataStorage::loadRooms()
{
    enterAll(rooms_, Room::loadAll(database_, areas_, *roomEnvironment_), byId);
}

void DataStorage::loadThings()
{
    for (std::shared_ptr<Thing>& thing : ThingFactory::loadAll(database_, *this)) {
        // An existing entry is left alone: of two things with one address, the first keeps it,
        // while things_ holds both if their ids differ. This must precede the move below, which
        // empties thing.
        thingsByAddress_.try_emplace(thing->address(), thing);
        things_[thing->id()] = std::move(thing);
    }
}

void DataStorage::initializeModel()
{
    for (auto& [id, room] : rooms_) room->initialize();
    for (auto& [id, thing] : things_)
        if (thing->mainSensorUndecided()) thing->chooseMainSensors(false);
}
