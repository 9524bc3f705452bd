#include "data/datastorage.h"

#include "data/device.h"

#include "data/store/HubId.h"
#include "data/database/ParentlessRows.h"
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Paths.h"
#include "util/log.h"

#include <cstdint>
#include <exception>
#include <optional>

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

constexpr HL::CStringLiteralView logTag = "DataStorage";

// A start must never end on what a file holds: a part of the home whose loading fails
// stays empty, with one line saying why, and the rest loads.
template <typename Step>
void loadPart(const char* part, Step step)
{
    try {
        step();
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, logTag, "cannot load the ", part, ": ", error.what());
    }
}

// A home whose things have no main sensor stored yet (the first start after their table
// came) would otherwise sync the disk for every thing: one commit stores them all. A thing
// whose row cannot be stored keeps its choice for this run and is asked again next start.
template <typename Things>
void chooseUndecidedMainSensors(Database* database, Things& things)
{
    Transaction transaction(database);
    for (auto& [id, thing] : things)
        if (thing->mainSensorUndecided()) thing->chooseMainSensors(false);
    if (transaction.isActive() && !transaction.commit())
        HL::log(HL::LogLevel::error, logTag, "cannot store the main sensors of the things");
}

} // namespace

// A connection that ran with its foreign keys off (one an earlier build's take-back left so) deleted
// parents and left their rows: a room's properties and client data, a timer whose macro went. A
// room, macro or timer added later would take the gone one's id and its rows. So before the home is
// read they are made what the delete would have made of them. Looked for apart first: the live
// connection reads the tables only for a file that holds such rows, so a sound file's start reads
// and caches what it did without the look.
bool DataStorage::removeRowsWhoseParentIsGone()
{
    if (!database_->isOpen() || !liveFileHoldsParentlessRows()) return true;
    const std::uint64_t storageFailuresBefore = database_->storageFailures();
    const std::optional<std::int64_t> removed = removeParentlessRows(*database_);
    if (!removed)
        HL::log(HL::LogLevel::error, logTag, "the rows whose parent was gone could not be removed");
    else if (*removed > 0)
        HL::log(HL::LogLevel::info, logTag, "removed ", *removed,
                " rows whose parent was gone (or set their key null, where the schema keeps them)");
    return database_->storageFailures() == storageFailuresBefore;
}

bool DataStorage::load(PageCheck pages)
{
    // The start's reads before the first load (the open, the migration's) count with its own.
    const std::uint64_t readFailuresBefore = loaded_ ? database_->readFailures() : 0;
    if (loaded_) {
        clear();
        settings_.clear();
    }
    hubId_ = HubId::read(HL::Paths::cpuInfo().c_str());
    readSiteData();
    readSettings();
    settingsReadListeners_.notify(&DataInterfaces::SettingsReadListener::onSettingsRead);
    loadPart("areas", [this] { loadAreas(); });
    loadPart("rooms", [this] { loadRooms(); });
    loadPart("things", [this] { loadThings(); });
    loadPart("devices", [this] { enterAll(devices_, loadDevices(database_), byId); });
    loadPart("shortcuts", [this] { enterAll(shortcuts_, Shortcut::loadAll(*this), byId); });
    loadPart("house modes", [this] {
        enterAll(houseModes_, HouseMode::loadAll(*this), [](const HouseMode& mode) { return mode.name(); });
    });
    loadPart("timers", [this] { enterAll(timers_, Timer::loadAll(*this, localTime(std::time(nullptr))), byId); });
    // Part of a home is never run: nobody hears of it, and nothing is stored from it. The rows its
    // listeners keep of it (the fire alarm's) are part of it.
    if (readWhole(readFailuresBefore)) ownRowsListeners_.notify(&DataInterfaces::OwnRowsListener::onReadOwnRows);
    // Nothing is written before the check: a start it ends leaves the file as it found it.
    if (!readWhole(readFailuresBefore) || !checkPages(pages) || !readWhole(readFailuresBefore)) {
        dropPartialHome();
        return false;
    }
    return takeUp(readFailuresBefore);
}

// What the model and its listeners store as they take the home up (a thing's main sensors, the
// site's type, the end of a teach-in the last run left unfinished) is one change with the load:
// a read of theirs that the storage fails leaves it unwritten, and the load is made again.
bool DataStorage::takeUp(std::uint64_t readFailuresBefore)
{
    Transaction takingUp(database_.get());
    initializeModel();
    loaded_ = true;
    dataReadListeners_.notify(&DataInterfaces::DataReadListener::onDataRead);
    if (!readWhole(readFailuresBefore)) return false;
    if (takingUp.isActive() && !takingUp.commit())
        HL::log(HL::LogLevel::error, logTag, "what the home's load stores could not be stored");
    return true;
}

bool DataStorage::readWhole(std::uint64_t readFailuresBefore) const
{
    // A file left unopened or unmigrated for a version this daemon cannot take is no failure of
    // the storage; one the storage failed there holds a home that was never read.
    const bool leftForTheStorage = !database_->isOpen() && database_->storageFailures() != 0;
    return !leftForTheStorage && database_->readFailures() == readFailuresBefore;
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
        HL::setLogLevel(HL::parseLogLevel(getSetting("loglevel")).value_or(HL::LogLevel::info));
    }
    std::string mode = getSetting("houseMode");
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
        thingsByAddress_.try_emplace(thing->address(), thing);
        things_[thing->id()] = std::move(thing);
    }
}

void DataStorage::initializeModel()
{
    for (auto& [id, room] : rooms_) room->initialize();
    chooseUndecidedMainSensors(database_.get(), things_);
}
