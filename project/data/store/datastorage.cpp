/*
 * Holds the home in memory as maps from id to shared object, and answers lookups from them with
 * null for what is not there. Settings live twice, in the database and in settings_, and a change
 * goes through a transaction that keeps the two in step. Emptying the model comes in two forms:
 * clear first flushes the deferred writes, while dropPartialHome just lets the objects go. The
 * site's word is read from its own file at each request and remembered for when that file cannot
 * be used.
 */
#include "data/datastorage.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "thing/Thing.h"
#include "timers/Timer.h"
#include "util/Paths.h"
#include "util/Parse.h"
#include "util/log.h"

namespace {

// A missing key gives a default-constructed value, which for the maps of shared pointers is null.
// The result is a copy, so the caller's pointer keeps the object alive even if the map drops it
// later.
template <typename Map, typename Key>
typename Map::mapped_type find(const Map& map, const Key& key)
{
    const auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type() : it->second;
}

} // namespace

DataStorage::DataStorage(EventHub& eventHub, CallbackService* callbacks, DeviceEnvironment* devices)
    : eventHub_(eventHub), deviceEnvironment_(devices), callbacks_(callbacks)
{
    openDatabase(callbacks);
}

DataStorage::~DataStorage()
{
    // The database may outlive the store in a holder of its own.
    database_->onOutcomeUnknown({});
}

std::shared_ptr<Thing> DataStorage::getThing(int64_t id) const { return find(things_, id); }

std::shared_ptr<Thing> DataStorage::getThingByAddress(const ThingAddress& address) const
{
    return find(thingsByAddress_, address);
}

std::shared_ptr<Area> DataStorage::getArea(int64_t id) const { return find(areas_, id); }

std::shared_ptr<Room> DataStorage::getRoom(int64_t id) const { return find(rooms_, id); }

std::shared_ptr<Device> DataStorage::getDevice(int64_t id) const { return find(devices_, id); }

std::shared_ptr<Device> DataStorage::getDevice(HL::TemporaryStringView id) const
{
    // Text that is not a number gives null, just as an unknown id does.
    const std::optional<int64_t> number = HL::parseInt64(id);
    return number ? getDevice(*number) : nullptr;
}

std::shared_ptr<HouseMode> DataStorage::getHouseMode(HL::TemporaryStringView name) const
{
    return find(houseModes_, name.toString());
}

std::shared_ptr<Timer> DataStorage::getTimer(int64_t id) const { return find(timers_, id); }

std::shared_ptr<Shortcut> DataStorage::getShortcut(int64_t id) const { return find(shortcuts_, id); }

void DataStorage::sduTransNrChanged()
{
    for (const auto& [id, area] : areas_) area->sduTransNrChanged();
}

void DataStorage::broadcast(Notify notify) const
{
    roomEnvironment_->broadcast(notify);
}

void DataStorage::setCurrentMode(std::string name, HouseModeCode code)
{
    currentMode_ = std::move(name);
    houseModeCode_ = code;
}

// False without a database as well as after a failed flush, so a caller cannot tell the two apart.
bool DataStorage::flushDeferredWrites()
{
    return database_ && database_->deferredActions().flush();
}

// The flush has to come before the maps are emptied. A failed flush is logged but does not stop
// the clearing.
void DataStorage::clear()
{
    // The model's objects, whose changes a failed batch gives back, end here.
    if (!flushDeferredWrites())
        HL::log(HL::LogLevel::error, "DataStorage", "deferred writes could not be stored and are lost");
    dropPartialHome();
}

// Writes nothing itself, so it also suits a load that broke off halfway. Things are held by both
// things_ and thingsByAddress_, so both maps must be cleared before a thing can end.
void DataStorage::dropPartialHome()
{
    timers_.clear();
    houseModes_.clear();
    shortcuts_.clear();
    devices_.clear();
    rooms_.clear();
    areas_.clear();
    thingsByAddress_.clear();
    things_.clear();
}

std::string DataStorage::getSetting(HL::TemporaryStringView key) const
{
    const auto it = settings_.find(std::string_view(key));
    return it == settings_.end() ? std::string() : it->second;
}

// The database is written first and memory follows; if the write fails, settings_ has not been
// touched. The result is that of the commit.
bool DataStorage::setSetting(HL::TemporaryStringView key, HL::TemporaryStringView value)
{
    if (!database_) return false;
    Transaction transaction(*database_);
    if (!transaction.isActive() || !storeSetting(*database_, key, value)) return false;
    // A rollback puts back the value memory had: the file may not be readable while it rolls back.
    std::string name = key.toString();
    // Registered before keepSetting, as getSetting must still see the old value here. A key that
    // had no value is captured as an empty string, which keepSetting turns back into no entry. The
    // lambda owns its copy of the name, since key is only a view.
    transaction.undoOnRollback([this, name, previous = getSetting(key)] { keepSetting(name, previous); });
    keepSetting(name, value.toString());
    return transaction.commit();
}

// An empty value means the setting does not exist, so settings_ holds no empty entries;
// storeSetting follows the same rule with its DELETE.
void DataStorage::keepSetting(const std::string& key, std::string value)
{
    if (value.empty())
        settings_.erase(key);
    else
        settings_[key] = std::move(value);
}

// Works on the database it is handed and leaves settings_ alone; keeping memory in step is up to
// the caller.
bool DataStorage::storeSetting(Database& database, HL::TemporaryStringView key, HL::TemporaryStringView value)
{
    if (value.empty()) {
        SQLStatement statement(database, "DELETE FROM setting WHERE settingName = ?1;");
        return statement.isValid() && statement.bindText(1, key, false) && statement.step();
    }
    SQLStatement statement(database, "INSERT OR REPLACE INTO setting values (?1, ?2);");
    return statement.isValid() && statement.bindText(1, key, false) && statement.bindText(2, value, false)
        && statement.step();
}

// A missing row and a failed statement both give an empty string.
std::string DataStorage::settingOf(const Database& database, HL::TemporaryStringView key)
{
    SQLStatement statement(database, "SELECT settingValue FROM setting WHERE settingName = ?1;");
    std::string value;
    if (statement.isValid() && statement.bindText(1, key, false) && statement.next()) statement.getText(0, value);
    return value;
}

// When the reader returns nothing, the word of the last successful read stays. An empty word does
// replace it.
void DataStorage::readSiteData()
{
    if (std::optional<std::string> word = siteDataReader_.read(HL::Paths::siteData().c_str()))
        siteData_ = std::move(*word);
}

std::string DataStorage::getSiteData()
{
    readSiteData();
    return siteData_;
}
