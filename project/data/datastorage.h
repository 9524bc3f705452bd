#pragma once

#include "callback/CallbackPromise.h"
#include "data/database/FileCheck.h"
#include "data/store/DataInterfaces.h"
#include "data/store/ListenerSet.h"
#include "data/scenes/HouseModeCode.h"
#include "data/rooms/RoomEnvironment.h"
#include "data/store/SiteData.h"
#include "request/Command.h"
#include "request/OutcomeCheck.h"
#include "thing/ThingAddress.h"
#include "util/DoublingBackoff.h"
#include "util/MilliClock.h"
#include "util/StringView.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/value.h>

struct AddDeviceRequest;
class Area;
class CallbackService;
class Database;
class Device;
class DeviceEnvironment;
class ErrorList;
class EventHub;
class HouseMode;
class Message;
class MessageTranceiver;
class Notify;
class Room;
class Shortcut;
class Thing;
class Timer;
enum class StorageOutcome;
enum class TakeBackOutcome : std::uint8_t;

// The home model in memory and the front of its persistence: every model object in maps
// keyed by id, the settings, the hub's identity and site data, the current house mode,
// and the listeners that are told of loads, additions, removals and replacements.
// Main thread only.
//
// When the file cannot tell whether a change reached it (`Database::outcomeUnknown`), the model
// may hold what the file does not, or lack what it holds. The file then takes no write, the
// requests that met it are answered that the outcome is unknown (`unknownOutcome`), and the file
// is asked again on the main loop's timers, from one second on and no more often than the
// back-off allows, until it can be read. The file then tells whether it holds the change, and
// memory is made to match it (readFileAgain); its writes go through again.
class DataStorage : public OutcomeCheck {
public:
    template <typename T>
    using IdMap = std::map<int64_t, std::shared_ptr<T>>;
    using ThingsByAddress = std::unordered_map<ThingAddress, std::shared_ptr<Thing>, ThingAddress::Hash>;

    // Opens, prepares and migrates the database; loads nothing (see load). The deferred
    // writes of the database are scheduled on `callbacks`; without one they wait for an
    // explicit flush. Devices are made with `devices` (see setDeviceEnvironment).
    explicit DataStorage(EventHub& eventHub, CallbackService* callbacks = nullptr,
                         DeviceEnvironment* devices = nullptr);
    ~DataStorage();
    DataStorage(const DataStorage&) = delete;
    DataStorage& operator=(const DataStorage&) = delete;

    // Registration; a listener registers each interface it implements, and leaves in its
    // destructor. Registering twice or removing an absent listener has no effect.
    void addListener(DataInterfaces::AddListener* listener) { addListeners_.add(listener); }
    void addListener(DataInterfaces::DeleteListener* listener) { deleteListeners_.add(listener); }
    void addListener(DataInterfaces::DeletingListener* listener) { deletingListeners_.add(listener); }
    void addListener(DataInterfaces::DeviceEditListener* listener) { deviceEditListeners_.add(listener); }
    void addListener(DataInterfaces::RoomEditListener* listener) { roomEditListeners_.add(listener); }
    void addListener(DataInterfaces::ErrorProvider* listener) { errorProviders_.add(listener); }
    void addListener(DataInterfaces::SettingsReadListener* listener) { settingsReadListeners_.add(listener); }
    void addListener(DataInterfaces::DataReadListener* listener) { dataReadListeners_.add(listener); }
    void addListener(DataInterfaces::OwnRowsListener* listener) { ownRowsListeners_.add(listener); }
    void addListener(DataInterfaces::ReplaceAllListener* listener) { replaceAllListeners_.add(listener); }
    void addListener(DataInterfaces::PreDeleteListener* listener) { preDeleteListeners_.add(listener); }
    void addListener(DataInterfaces::ReplacementListener* listener) { replacementListeners_.add(listener); }
    void addListener(DataInterfaces::OutcomeKnownListener* listener) { outcomeKnownListeners_.add(listener); }
    void removeListener(DataInterfaces::AddListener* listener) { addListeners_.remove(listener); }
    void removeListener(DataInterfaces::DeleteListener* listener) { deleteListeners_.remove(listener); }
    void removeListener(DataInterfaces::DeletingListener* listener) { deletingListeners_.remove(listener); }
    void removeListener(DataInterfaces::DeviceEditListener* listener) { deviceEditListeners_.remove(listener); }
    void removeListener(DataInterfaces::RoomEditListener* listener) { roomEditListeners_.remove(listener); }
    void removeListener(DataInterfaces::ErrorProvider* listener) { errorProviders_.remove(listener); }
    void removeListener(DataInterfaces::SettingsReadListener* listener) { settingsReadListeners_.remove(listener); }
    void removeListener(DataInterfaces::DataReadListener* listener) { dataReadListeners_.remove(listener); }
    void removeListener(DataInterfaces::OwnRowsListener* listener) { ownRowsListeners_.remove(listener); }
    void removeListener(DataInterfaces::ReplaceAllListener* listener) { replaceAllListeners_.remove(listener); }
    void removeListener(DataInterfaces::PreDeleteListener* listener) { preDeleteListeners_.remove(listener); }
    void removeListener(DataInterfaces::ReplacementListener* listener) { replacementListeners_.remove(listener); }
    void removeListener(DataInterfaces::OutcomeKnownListener* listener) { outcomeKnownListeners_.remove(listener); }

    // What rooms and areas reach of the process; the inert one until the process installs its own.
    void setRoomEnvironment(RoomEnvironment& environment) { roomEnvironment_ = &environment; }
    RoomEnvironment& roomEnvironment() const { return *roomEnvironment_; }
    // To every app client and on the bus, through the store's environment.
    void broadcast(Notify notify) const;
    EventHub& eventHub() const { return eventHub_; }
    // What devices reach of the process, handed to each device made from now on; the
    // process's own unless another is installed.
    void setDeviceEnvironment(DeviceEnvironment& environment) { deviceEnvironment_ = &environment; }

    // The edit publishers of devices and rooms fan out through these.
    const ListenerSet<DataInterfaces::DeviceEditListener>& deviceEditListeners() const { return deviceEditListeners_; }
    const ListenerSet<DataInterfaces::RoomEditListener>& roomEditListeners() const { return roomEditListeners_; }
    const ListenerSet<DataInterfaces::AddListener>& addListeners() const { return addListeners_; }

    // Look-ups: a copy of the stored pointer, empty when absent; none creates an entry.
    std::shared_ptr<Thing> getThing(int64_t id) const;
    std::shared_ptr<Thing> getThingByAddress(const ThingAddress& address) const;
    std::shared_ptr<Area> getArea(int64_t id) const;
    std::shared_ptr<Room> getRoom(int64_t id) const;
    std::shared_ptr<Device> getDevice(int64_t id) const;
    // Empty unless the whole text is a decimal int64, with an optional leading "-".
    std::shared_ptr<Device> getDevice(HL::TemporaryStringView id) const;
    std::shared_ptr<HouseMode> getHouseMode(HL::TemporaryStringView name) const;
    std::shared_ptr<Timer> getTimer(int64_t id) const;
    std::shared_ptr<Shortcut> getShortcut(int64_t id) const;

    // The model, for those that walk it (in ascending key order).
    const IdMap<Thing>& things() const { return things_; }
    const IdMap<Area>& areas() const { return areas_; }
    const IdMap<Room>& rooms() const { return rooms_; }
    const IdMap<Device>& devices() const { return devices_; }
    const std::map<std::string, std::shared_ptr<HouseMode>>& houseModes() const { return houseModes_; }
    const IdMap<Timer>& timers() const { return timers_; }
    const IdMap<Shortcut>& shortcuts() const { return shortcuts_; }

    const std::string& getCurrentMode() const { return currentMode_; }
    HouseModeCode getHouseModeCode() const { return houseModeCode_; }
    const std::string& getHubId() const { return hubId_; }
    bool isLoaded() const { return loaded_; }

    // The hub's SDU transmission number changed: every area hears of it, in id order.
    void sduTransNrChanged();

    // The house's current mode in memory; HouseMode::activate stores and announces it.
    void setCurrentMode(std::string name, HouseModeCode code);

    // Reads the whole model (and the hub id, site data, settings, log level and current
    // mode) from the database, telling the settings-read and data-read listeners. A reload
    // first empties the model. A table that cannot be read counts as empty (a table the load
    // cannot understand). False when the storage failed a read: of the model, which is then
    // dropped and told to no data-read listener; or of a listener, whose writes and those of the
    // others as they took the home up are then rolled back. The first load answers for every read
    // since the file was opened, and for a file that could not be opened or migrated for want of
    // storage. A load of `PageCheck::wholeFile` checks every page of the file once its reads are
    // done and before anything is written (see loadAtStart); a check the storage fails is a failed
    // read.
    enum class PageCheck { readOnly, wholeFile };
    bool load(PageCheck pages = PageCheck::readOnly);
    // Flushes the deferred writes, then empties every model map. Tells nobody; settings,
    // mode, hub id, site data and listeners stay.
    void clear();
    // Empties every model map as clear does, after a load that read part of the home: what its
    // objects keep to write was made from that part, and goes with them, unwritten.
    void dropPartialHome();

    // Runs the waiting deferred writes now; false when they could not be stored.
    bool flushDeferredWrites();

    // The error of a request answered while the file cannot tell a change's outcome, or null.
    const char* unknownOutcome() const override;
    bool outcomeUnknown() const;
    // While the outcome is unknown: the text that refuses a request, which says why it waits (the
    // file cannot be read, or the disk is full for the take-back of a change the file holds).
    const char* refusalWhileUnsettled() const;
    // Once the file whose outcome was unknown can be read, it is asked whether it holds the change.
    // Not: the model is the file's already and stays, with what runs on it. A restore or a reset:
    // it is finished as a replacement that went through at once. A commit: it is taken back out of
    // the file, as memory rolled it back; the model and what runs on it stay. A home that could not
    // be read whole: it is loaded again. False, and asked again later, while the file cannot tell or
    // refuses the take-back; true when the model is the file's.
    bool readFileAgain();

    // Settings: the setting table mirrored in memory, so reads never touch the database.
    // "" when absent.
    std::string getSetting(HL::TemporaryStringView key) const;
    // An empty value removes the key. Database and memory change together or not at all,
    // also when a transaction enclosing the write rolls back.
    bool setSetting(HL::TemporaryStringView key, HL::TemporaryStringView value);
    // The same in a database other than the live one (a replacement before it is copied).
    static std::string settingOf(const Database& database, HL::TemporaryStringView key);
    static bool storeSetting(Database& database, HL::TemporaryStringView key, HL::TemporaryStringView value);
    // Re-reads the site file; a missing or oversized file keeps the previous value.
    void readSiteData();
    std::string getSiteData();

    // Additions. Each stores the object, enters it in its map, broadcasts its "add"
    // notification and tells the add listeners; empty after answering the request's failure.
    std::shared_ptr<Room> addRoom(Message* request);
    std::shared_ptr<Area> addArea(Message* request);
    std::shared_ptr<Device> addDevice(const AddDeviceRequest& add, Message* request);
    std::shared_ptr<Shortcut> addShortcut(Message* request);
    // A timer whose next trigger is seen from the local time now.
    std::shared_ptr<Timer> addTimer(Message* request, const std::tm& now);
    // The in-memory thing (id: minus the device id) of a device with a direct EnOcean
    // driver; announced only when notify is set and the thing is new.
    std::shared_ptr<Thing> addEnOceanThing(Device& device, bool notify);
    // The thing an adapter's inclusion report describes, with its devices, stored, entered and
    // announced; empty when nothing was added.
    std::shared_ptr<Thing> addVeskThing(const AddDeviceRequest& add, HL::TemporaryStringView topic,
                                        HL::TemporaryStringView report);

    void publishAdded(Component component, const Json::Value& json) const;
    void publishThingAdded(const Thing& thing) const;
    void publishDeviceAdded(const Device& device) const;
    // onAdd on each listener of a snapshot taken earlier that is still registered.
    void notifyAddListeners(const std::vector<DataInterfaces::AddListener*>& snapshot, Component component,
                            int64_t id) const;

    // Removals: pre-delete listeners, the object's own delete and the deleting listeners in one
    // transaction, the map, the "delete" notification, the delete listeners. "not found" for an
    // unknown id.
    bool removeDevice(const Device& device);
    // The device leaves the model as a deleted one does, with no write: for a device whose row
    // the file does not take the delete of now, which removeDeviceRow makes later.
    void forgetDevice(const Device& device);
    // The row of a device the model no longer holds, deleted in one commit with what the deleting
    // listeners store of it (its sender offset freed); false when the file did not take it.
    bool removeDeviceRow(int64_t id);
    bool removeRoom(int64_t id, Message* request);
    bool removeArea(int64_t id, Message* request);
    bool removeTimer(int64_t id, Message* request);
    bool removeShortcut(int64_t id, Message* request);
    // Drops the device's EnOcean thing, if any, and clears the device's link to its thing.
    void removeEnOceanThing(Device& device);
    // Deletes the thing's devices and the thing from the database in one transaction, then
    // from the model, each with its notification: the devices first, then the thing.
    bool removeThing(const std::shared_ptr<Thing>& thing);

    void publishDeleted(Component component, int64_t id) const;
    void publishThingDeleted(int64_t thingId) const;
    void notifyThingPreDelete(int64_t thingId) const;
    void notifyThingDeleted(int64_t thingId) const;

    // A "get" whose component is null: several components in one answer.
    bool getComponents(Message& request);
    void houseToJson(Json::Value& out) const;
    // {"devices": [the states of every device, in ascending id order]}, as its text.
    void appendDeviceStatesText(std::string& out) const;
    void publishHouseChanged(MessageTranceiver& tranceiver) const;
    // The same notification, through the store's environment.
    void publishHouseChanged() const;

    // Copies the live database into a file (the export); false after answering the request.
    bool backupTo(HL::CStringView path, Message& request);
    // Replaces the live database with a validated, migrated copy and reloads (the restore).
    // The replacement listeners write into `validated` before it is copied.
    bool replaceDatabase(Database& validated, Message* request);
    // Replaces the live database with a new, empty one and reloads.
    bool factoryReset(Message* request);
    bool factoryReset(Database& empty, Message* request);
    void publishConfigChanged(Command cmd) const;

    // --- database: opening, open-time script and schema migration (datastorage_migrate.cpp)
    // Brings an open database to the current schema version, creating the schema of an
    // empty one. False when the version is refused or a step fails.
    static bool migrate(Database& database);
    std::shared_ptr<Database> getDatabase() const { return database_; }
    // --- end database

    // --- the start's load, and a file found damaged (datastorage_damage.cpp)
    // What the start's load found of the file: the whole home read; a file that failed its reads
    // or writes, which may read again; a file that could not be opened or made; a file whose
    // content SQLite found wrong twice (see loadAtStart), which does not heal by waiting; or a
    // file that failed its reads at starts in a row, which is taken for one that does not either.
    enum class StartRead { whole, unread, unopened, damaged, unreadable };
    // The first load. When the storage failed it, the part read is dropped. A file whose every
    // failure SQLite gave as damage (SQLITE_CORRUPT, SQLITE_NOTADB), and whose check on a
    // connection of its own finds it damaged again, is closed and left as it is: the hub runs
    // without a home (damagedFile) until a restore or a reset gives it one. So is a file that the
    // third start in a row cannot read whole (the count kept in a file beside it, removed by a
    // start that reads it whole); the starts before end, for their supervisor to start them
    // again, as a read that fails now may pass then. A file read whole is
    // checked all the same, for the pages the load does not read (a free page, a table read
    // later), before its listeners take it up: one found damaged is run as one whose damage a
    // statement met (lookForDamage), the home from memory; one whose check the storage fails is
    // unread. Before the load, rows whose parent is gone are mended (removeRowsWhoseParentIsGone):
    // the storage failing that is a failed read.
    StartRead loadAtStart();
    // While the file is damaged: the text that refuses a request, and what the app's error
    // component shows. Null otherwise.
    const char* damagedFile() const;
    void addDamagedFileError(ErrorList& errors) const;
    // Whether the home of a damaged file runs from memory (the damage was met after the load):
    // the app's reads are answered from it, and only the writes are refused.
    bool homeRunsFromMemory() const;
    // A statement met damage in the file (Database::damageReports moved on; looked for on every
    // pass of the main loop, outside a transaction), or an export's copy of it was found damaged:
    // the file is checked on a connection of its own. Found damaged, the hub goes on with the
    // home in memory, what runs on it untouched, but the file takes no write: the app's writes
    // are refused (damagedFile), and what the hub keeps to write waits in memory until a restore
    // or a reset replaces the home, with which it goes.
    void lookForDamage();
    // For a restore or a reset while the file is damaged: without a home, the damaged file (and
    // its journal) is moved aside, under a name with the time, and a new home is made and loaded
    // at the live path, for the replacement to copy over; with the home in memory, its bytes are
    // copied aside under that name and the replacement copies over the file in place, so that a
    // refused one leaves the running home as it was. False, with the request answered, when it
    // cannot.
    bool setDamagedFileAside(Message& request);
    // The end of that replacement: the hub runs on the new file when it holds the home given or may
    // hold it (an outcome the file cannot tell, settled as after any restore); else the new
    // file goes and the damaged one comes back.
    void endDamagedFileReplacement(bool replaced);
    // A replacement's copy over the damaged file in use went through (see replaceAndReload).
    void damagedFileReplaced();

    // One device per row of the device table, in row order; each attaches to its thing.
    // Rooms and things are looked up in the model, so they load first.
    std::vector<std::shared_ptr<Device>> loadDevices(const std::shared_ptr<Database>& database);
    static std::shared_ptr<Device> insertDevice(DeviceEnvironment& environment, const std::shared_ptr<Database>& database,
                                                const AddDeviceRequest& add,
                                                const std::shared_ptr<Thing>& thing, HL::TemporaryStringView group,
                                                HL::TemporaryStringView name, Message* request);

private:
    // The value kept in memory; an empty one removes the key.
    void keepSetting(const std::string& key, std::string value);
    // Copies the replacement over the live database and tells the pre-delete listeners, with
    // `replaced` made a copy of the home as it was: what they write goes there, and so do the
    // writes the model keeps as it ends, before the load of the home given.
    StorageOutcome replaceHome(Database& replacement, Database& replaced, Message* request,
                               HL::TemporaryStringView refusal);
    // The replacement's copy and, once it went through, the replaced home's end and the load of
    // the home given, announced with `announced`.
    bool replaceAndReload(Database& replacement, Command announced, Message* request, HL::TemporaryStringView refusal);
    // False, with nobody told and nothing cleared, when the live connection cannot be exchanged
    // for `replaced` (a transaction is open on it): what the model writes as it ends would land in
    // the file.
    bool announceReplacement(Database& replaced);
    // The model and its listeners end and the home the file holds is loaded, as after a copy.
    void reloadHome(std::unique_ptr<Database> replaced, Command announced);
    // The load, after which a read the storage failed makes the outcome unknown again.
    void loadWhole();
    // Arms the next try of readFileAgain, the back-off doubling from the last; its seconds.
    int askFileAgain();
    void askFileIn(int seconds);
    // What readFileAgain does for each answer of the file.
    void stillUnreadable();
    // The line of a file still unsettled, at the pace the lines slow down to, or at once when its
    // state `changed` from the last ask's; and the next ask.
    void stillUnsettled(HL::TemporaryStringView state, bool changed = false);
    // Whether that line is said at the next ask: the asks between say nothing, their tries neither.
    bool unsettledLineDue() const;
    void keepTheHome();
    void settleWhatTheFileHolds();
    void finishCopy();
    void takeBackChange();
    void keepHeldWork();
    void loadAgain();
    void outcomeBecameKnown(HL::TemporaryStringView why = "the file tells the change's outcome");
    // Opens the live file, configures it and migrates it; on failure the database stays
    // unopened or closed, and every later statement on it fails.
    void openDatabase(CallbackService* callbacks);

    template <typename T, typename Map>
    std::shared_ptr<T> addToModel(Component component, Map& map, std::shared_ptr<T> object);
    // What an object that stays in memory for nothing else does once its delete is committed.
    struct NothingToLeave {
        void operator()(const auto&) const {}
    };
    // `leave` lets go of what the object holds outside its map once the file no longer has it.
    template <typename Map, typename OwnDelete, typename Leave = NothingToLeave>
    bool removeFromModel(Component component, Map& map, int64_t id, Message* request, OwnDelete ownDelete,
                         Leave leave = {});
    // The end of a removal, once the file has it: the map, the "delete" notification, the delete
    // listeners.
    template <typename Map>
    void dropFromModel(Component component, Map& map, int64_t id);

    // Rows whose parent is gone, made what the parent's delete would have made of them, in one
    // transaction, with a line saying how many (datastorage_load.cpp). False when the storage
    // failed it.
    bool removeRowsWhoseParentIsGone();
    void readSettings();
    void loadAreas();
    void loadRooms();
    void loadThings();
    void initializeModel();
    // The model's initialisation and the data-read listeners, in one transaction with their writes.
    bool takeUp(std::uint64_t readFailuresBefore);
    // Whether the storage failed no read since the count was `readFailuresBefore` (see load).
    bool readWhole(std::uint64_t readFailuresBefore) const;
    StorageOutcome replaceLiveDatabase(Database& source);
    // The text of one component's member of a components answer.
    void appendComponentText(Component component, std::string& out) const;

    // Where the hub stands with its file: the home's; damaged at the start (closed, left at the
    // live path, no home); damaged and moved aside while a restore or a reset runs on a new file;
    // damaged once the home was loaded (open, taking no write, the home running from memory); or
    // that, with its bytes copied aside while a restore or a reset copies over it. A file that
    // starts in a row could not read whole is run without, and set aside, as a damaged one.
    enum class HomeFile { whole, damaged, unreadable, setAside, unreadableSetAside, damagedInUse, copiedAside, count };
    struct HomeFileRow;
    static const HomeFileRow& homeFileRow(HomeFile state);
    // The one change of homeFile_, logged with `detail`; it sets whether the file takes writes.
    void changeHomeFile(HomeFile next, HL::TemporaryStringView detail);
    // The check of a file whose reads at the start met damage; unreadable when any failed otherwise.
    FileCheck damagedAtStart();
    // The file closed and the hub run without a home, in the state given.
    void runWithoutFile(HomeFile state, HL::TemporaryStringView detail);
    // The file is found damaged while its home runs (lookAtFile).
    void takeFileAsDamaged(HL::TemporaryStringView said);
    // The hub runs without a home: no model, no settings, its listeners told of the empty home.
    void runWithoutHome();
    // The new file of a refused replacement goes and the damaged file comes back.
    void putDamagedFileBack();
    // What `look` finds of the live file (given its path) on a connection of its own, the live one
    // open meanwhile.
    template <typename Look>
    auto lookAtLiveFileApart(Look look);
    // SQLite's check of the live file on a connection of its own.
    FileCheck checkLiveFile(FileCheck::Depth depth);
    // Whether the live file holds a row whose parent is gone, looked at on a connection of its own.
    bool liveFileHoldsParentlessRows();
    // The load's check of the pages it did not read; false when the storage failed it.
    bool checkPages(PageCheck pages);
    // The check of the live file (checkLiveFile), the file taken for damaged when it finds it so;
    // false when the check cannot read the file.
    bool lookAtFile(FileCheck::Depth depth);
    // On every pass: lookForDamage, once a statement met damage since the last look and no
    // transaction is open (the look lets go of the file's lock, which a transaction holds).
    void lookForDamageMet();

    EventHub& eventHub_;
    RoomEnvironment* roomEnvironment_ = &RoomEnvironment::inert();
    DeviceEnvironment* deviceEnvironment_ = nullptr;
    ListenerSet<DataInterfaces::AddListener> addListeners_;
    ListenerSet<DataInterfaces::DeleteListener> deleteListeners_;
    ListenerSet<DataInterfaces::DeletingListener> deletingListeners_;
    ListenerSet<DataInterfaces::DeviceEditListener> deviceEditListeners_;
    ListenerSet<DataInterfaces::RoomEditListener> roomEditListeners_;
    ListenerSet<DataInterfaces::ErrorProvider> errorProviders_;
    ListenerSet<DataInterfaces::SettingsReadListener> settingsReadListeners_;
    ListenerSet<DataInterfaces::DataReadListener> dataReadListeners_;
    ListenerSet<DataInterfaces::OwnRowsListener> ownRowsListeners_;
    ListenerSet<DataInterfaces::ReplaceAllListener> replaceAllListeners_;
    ListenerSet<DataInterfaces::PreDeleteListener> preDeleteListeners_;
    ListenerSet<DataInterfaces::ReplacementListener> replacementListeners_;
    ListenerSet<DataInterfaces::OutcomeKnownListener> outcomeKnownListeners_;
    std::shared_ptr<Database> database_;
    CallbackService* callbacks_ = nullptr;
    CallbackPromise fileAskedAgain_;
    HL::DoublingBackoff askPause_{1, 2};
    // The lines that say the file still cannot be read, and the asks since the last.
    HL::DoublingBackoff unreadableLines_{30, 5};
    HL::MilliClock unreadableLineClock_;
    std::int64_t nextUnreadableLineMs_ = 0;
    int unreadableAsks_ = 0;
    // A restore's or a reset's copy whose outcome is unknown: the replaced home, and the
    // announcement, to finish it with should the file hold it.
    struct UnfinishedCopy {
        std::unique_ptr<Database> replaced;
        Command announced = Command::edit;
    };
    UnfinishedCopy unfinishedCopy_;
    // How the last take-back of the change the file holds ended; done (zero) when none waits.
    TakeBackOutcome lastTakeBack_{};
    IdMap<Thing> things_;
    ThingsByAddress thingsByAddress_;
    IdMap<Area> areas_;
    IdMap<Room> rooms_;
    IdMap<Device> devices_;
    std::map<std::string, std::shared_ptr<HouseMode>> houseModes_;
    IdMap<Timer> timers_;
    IdMap<Shortcut> shortcuts_;
    std::map<std::string, std::string, std::less<>> settings_;
    std::string currentMode_ = "home";
    std::string hubId_;
    std::string siteData_;
    // Read at every load and every fire alarm; it remembers what it reported, so a hub without
    // the file says so once.
    SiteData::Reader siteDataReader_;
    HouseModeCode houseModeCode_ = HouseModeCode::home;
    HL::MilliClock startClock_;
    bool loaded_ = false;
    HomeFile homeFile_ = HomeFile::whole;
    // Where the damaged file lies while it is moved aside, or its bytes while copied aside.
    std::string damagedFileAside_;
    // The live connection's damage reports when the file was last looked at for damage.
    std::uint64_t damageLookedAt_ = 0;
    CallbackPromise damageWatch_;
};
