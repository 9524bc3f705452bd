// Additions, removals and replacements of the home model as its listeners, the event hub and
// the apps see them, in the order they see them.
#include "callback/CallbackPromise.h"
#include "data/database.h"
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/datastorage.h"
#include "data/room.h"
#include "data/rooms/area.h"
#include "data/rooms/RoomEnvironment.h"
#include "data/store/DataInterfaces.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "tests/data/LoadedStoreFixture.h"
#include "tests/migration/MigrationFixture.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/ListedService.h"
#include "tests/triggers/NotifyRecorder.h"
#include "util/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// The notifications to the apps, as "notify <cmd> <component>".
class NotificationLog final : public RoomEnvironment {
public:
    explicit NotificationLog(Events& events) : events_(events) {}
    void broadcast(Notify& notify) override
    {
        const Json::Value& data = std::as_const(notify).data();
        events_.push_back("notify " + data["cmd"].asString() + " " + data["component"].asString());
    }

private:
    Events& events_;
};

// What the store tells its listeners and its event hub's factory-reset subscribers, in order;
// an object's call says whether the store's map held the object at that moment.
class ModelRecorder final : public DataInterfaces::AddListener,
                            public DataInterfaces::PreDeleteListener,
                            public DataInterfaces::DeleteListener,
                            public DataInterfaces::ReplacementListener,
                            public DataInterfaces::ReplaceAllListener,
                            public DataInterfaces::DataReadListener {
public:
    ModelRecorder(DataStorage& store, Events& events)
        : store_(store), events_(events),
          factoryResets_(store.eventHub().onFactoryReset({this, &ModelRecorder::onFactoryReset}))
    {
        store_.addListener(static_cast<DataInterfaces::AddListener*>(this));
        store_.addListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
        store_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
        store_.addListener(static_cast<DataInterfaces::ReplacementListener*>(this));
        store_.addListener(static_cast<DataInterfaces::ReplaceAllListener*>(this));
        store_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    }
    ~ModelRecorder() override
    {
        store_.removeListener(static_cast<DataInterfaces::AddListener*>(this));
        store_.removeListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
        store_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
        store_.removeListener(static_cast<DataInterfaces::ReplacementListener*>(this));
        store_.removeListener(static_cast<DataInterfaces::ReplaceAllListener*>(this));
        store_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
    }

    void onAdd(Component type, int64_t id) override { events_.push_back("add " + inModel(type, id)); }
    void onPreDelete(Component type, int64_t id) override { events_.push_back("pre-delete " + inModel(type, id)); }
    void onDelete(Component type, int64_t id) override { events_.push_back("delete " + inModel(type, id)); }
    void onReplacing(Database&) override { events_.push_back("replacing"); }
    void onPreReplaceAll() override { events_.push_back("pre-replace-all"); }
    void onReplaceAll() override { events_.push_back("replace-all"); }
    void onDataRead() override { events_.push_back("data-read"); }
    void onFactoryReset() { events_.push_back("factory-reset"); }

private:
    std::string inModel(Component type, int64_t id) const
    {
        const bool held = type == Component::room ? store_.getRoom(id) != nullptr : store_.getArea(id) != nullptr;
        return held ? "held" : "gone";
    }

    DataStorage& store_;
    Events& events_;
    const CallbackPromise factoryResets_;
};

std::unique_ptr<Message> request(const char* cmd, const char* component, const char* param,
                                 const char* client = nullptr)
{
    Json::Value data;
    data["cmd"] = cmd;
    data["component"] = component;
    data["param"] = HL::parseJson(param);
    if (client) data["client"] = HL::parseJson(client);
    return RequestCapture::requestOf(data);
}

class DataStorageChangeTest : public LoadedStoreFixture {
protected:
    void SetUp() override
    {
        LoadedStoreFixture::SetUp();
        RequestCapture::reset();
        store->setRoomEnvironment(notifications);
        recorder = std::make_unique<ModelRecorder>(*store, events);
    }
    void TearDown() override
    {
        recorder.reset();
        LoadedStoreFixture::TearDown();
    }

    std::string rowCount(const char* table)
    {
        return MigrationTesting::rows(*store->getDatabase(), std::string("SELECT COUNT(*) FROM ") + table + ";").at(0);
    }

    // A store whose database is closed: its file is of a version it refuses.
    void reopenClosed()
    {
        recorder.reset();
        store.reset();
        {
            Database file(HL::Paths::database());
            ASSERT_TRUE(file.execInTransaction("PRAGMA user_version = 22;"));
        }
        testing::internal::CaptureStderr();
        store = std::make_unique<DataStorage>(eventHub);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(store->getDatabase()->isOpen());
        store->setRoomEnvironment(notifications);
        recorder = std::make_unique<ModelRecorder>(*store, events);
    }

    Events events;
    NotificationLog notifications{events};
    std::unique_ptr<ModelRecorder> recorder;
};

TEST_F(DataStorageChangeTest, AnAddListenerFindsTheNewObjectInTheModel)
{
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"room", [&] { return store->addRoom(request("add", "room", "{}").get()) != nullptr; }},
        {"area",
         [&] { return store->addArea(request("add", "area", R"({"name":"Hall","type":"common"})").get()) != nullptr; }},
    };
    for (const auto& [component, add] : cases) {
        events.clear();
        ASSERT_TRUE(add()) << component;
        // The house modes, add listeners themselves, announce a new room's heating targets.
        std::erase(events, "notify edit mode");
        EXPECT_EQ(events, (Events{std::string("notify add ") + component, "add held"})) << component;
    }
}

// Refused at the insert, or at the commit by a deferred key check the insert broke: the room,
// its client data and its heating targets all stay out, and nobody hears of it.
TEST_F(DataStorageChangeTest, ARoomAddTheDatabaseRefusesLeavesNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE TRIGGER refuse BEFORE INSERT ON room BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         "failed to store room"},
        {"CREATE TABLE blocker (roomId INTEGER REFERENCES room(roomId) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER refuse AFTER INSERT ON room BEGIN INSERT INTO blocker VALUES (999); END;",
         "failed to commit transaction"},
    };
    const size_t rooms = store->rooms().size();
    const std::string roomRows = rowCount("room");
    const std::string targetRows = rowCount("macroroomdata");
    for (const auto& [blocker, text] : cases) {
        ASSERT_TRUE(store->getDatabase()->execInTransaction(blocker)) << blocker;
        RequestCapture::reset();
        events.clear();
        EXPECT_EQ(store->addRoom(request("add", "room", "{}", R"({"colour":"red"})").get()), nullptr) << text;
        EXPECT_EQ(RequestCapture::errorTexts(), Events{text});
        EXPECT_EQ(store->rooms().size(), rooms) << text;
        EXPECT_TRUE(events.empty()) << text;
        EXPECT_EQ(rowCount("room"), roomRows) << text;
        EXPECT_EQ(rowCount("clientroomdata"), "0") << text;
        EXPECT_EQ(rowCount("macroroomdata"), targetRows) << text;
        ASSERT_TRUE(store->getDatabase()->execInTransaction("DROP TRIGGER refuse;"));
    }
}

TEST_F(DataStorageChangeTest, PreDeleteSeesTheRoomInTheModelAndDeleteNoLonger)
{
    const int64_t id = store->rooms().begin()->first;
    EXPECT_TRUE(store->removeRoom(id, request("delete", "room", "null").get()));
    EXPECT_EQ(events, (Events{"pre-delete held", "notify delete room", "delete gone"}));
    EXPECT_TRUE(RequestCapture::errorTexts().empty());

    events.clear();
    EXPECT_FALSE(store->removeRoom(id, request("delete", "room", "null").get()));
    EXPECT_EQ(RequestCapture::errorTexts(), Events{"not found"});
    EXPECT_TRUE(events.empty());
}

// Both replacements copy first and only then tell; the factory reset's event comes before the
// replace-all listeners, and the notification before the new model is read.
TEST_F(DataStorageChangeTest, ARestoreAndAFactoryResetTellInOneOrder)
{
    struct Case {
        const char* name;
        std::function<bool(Message*)> replace;
        Events told;
    };
    const Case cases[] = {
        {"restore",
         [&](Message* answer) {
             Database validated(":memory:");
             return validated.replaceWith(*store->getDatabase()) && store->replaceDatabase(validated, answer);
         },
         {"replacing", "pre-replace-all", "replace-all", "notify edit config", "data-read"}},
        {"factory reset",
         [&](Message* answer) { return store->factoryReset(answer); },
         {"replacing", "pre-replace-all", "factory-reset", "replace-all", "notify delete config", "data-read"}},
    };
    for (const Case& replacement : cases) {
        events.clear();
        RequestCapture::reset();
        EXPECT_TRUE(replacement.replace(request("edit", "config", "{}").get())) << replacement.name;
        EXPECT_TRUE(RequestCapture::errorTexts().empty()) << replacement.name;
        EXPECT_EQ(events, replacement.told) << replacement.name;
    }
}

// Refuses every write of the connection it is told of, as a storage that fails them; reads pass.
bool refuseWrites(Database& database, bool refuse)
{
    return database.exec(refuse ? "PRAGMA query_only = 1;" : "PRAGMA query_only = 0;");
}

// The mark a room's deferred write leaves in a file, "" when none.
std::string roomMark(Database& file)
{
    const std::vector<std::string> marks =
        MigrationTesting::rows(file, "SELECT propertyValue FROM roomproperty WHERE propertyName = 'mark';");
    return marks.empty() ? std::string() : marks.at(0);
}

// An export holds every change made before it: when the live file does not take the changes
// still waiting, the export fails (its copy, elsewhere, would take itself) and the changes stay.
TEST_F(DataStorageChangeTest, AnExportFailsWhenTheFileDoesNotTakeTheChangesStillWaiting)
{
    const std::string copy = (scratchRootPath() / "copy.sqlite").string();
    store->rooms().begin()->second->properties().set("mark", "before the export");
    ASSERT_TRUE(refuseWrites(*store->getDatabase(), true));
    EXPECT_FALSE(store->backupTo(copy, *request("get", "config", "null")));
    EXPECT_EQ(RequestCapture::errorTexts(), Events{"failed to store the changes still waiting"});

    ASSERT_TRUE(refuseWrites(*store->getDatabase(), false));
    RequestCapture::reset();
    ASSERT_TRUE(store->backupTo(copy, *request("get", "config", "null")));
    Database exported(copy);
    EXPECT_EQ(roomMark(exported), "before the export");
}

// Ends work of the replaced home as a restore begins, the way a teach-in or an alarm does: a
// room's write is kept, and the copy of that home, where it goes, refuses it.
class WorkEndingOnARefusingCopy final : public DataInterfaces::PreDeleteListener {
public:
    WorkEndingOnARefusingCopy(DataStorage& store, int64_t room) : store_(store), room_(room)
    {
        store_.addListener(this);
    }
    ~WorkEndingOnARefusingCopy() override { store_.removeListener(this); }

    void onPreDelete(Component, int64_t) override {}
    void onPreReplaceAll() override
    {
        store_.getRoom(room_)->properties().set("mark", "replaced home");
        EXPECT_TRUE(refuseWrites(*store_.getDatabase(), true));
    }

private:
    DataStorage& store_;
    int64_t room_;
};

// What the replaced home keeps as its work ends goes with that home: never into the home given,
// where its ids are another home's, though the copy refused it.
TEST_F(DataStorageChangeTest, WritesTheReplacedHomeKeepsNeverReachTheHomeGiven)
{
    const int64_t room = store->rooms().begin()->first;
    Database validated(":memory:");
    ASSERT_TRUE(validated.replaceWith(*store->getDatabase()));
    {
        WorkEndingOnARefusingCopy work(*store, room);
        EXPECT_TRUE(store->replaceDatabase(validated, request("edit", "config", "{}").get()));
    }
    ASSERT_TRUE(store->getRoom(room));
    EXPECT_TRUE(store->flushDeferredWrites());
    EXPECT_EQ(roomMark(*store->getDatabase()), "");
}

TEST_F(DataStorageChangeTest, AClosedDatabaseIsNeitherCopiedNorReplaced)
{
    reopenClosed();
    const std::string copy = (scratchRootPath() / "copy.sqlite").string();
    Database validated(":memory:");
    const std::pair<const char*, std::function<bool(Message&)>> cases[] = {
        {"database not open", [&](Message& answer) { return store->backupTo(copy, answer); }},
        {"failed to keep current db", [&](Message& answer) { return store->replaceDatabase(validated, &answer); }},
        {"failed to keep current db", [&](Message& answer) { return store->factoryReset(&answer); }},
    };
    for (const auto& [text, replace] : cases) {
        RequestCapture::reset();
        EXPECT_FALSE(replace(*request("edit", "config", "{}"))) << text;
        EXPECT_EQ(RequestCapture::errorTexts(), Events{text});
    }
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// A store whose file fails its syncs and reads on demand, with a write kept waiting.
class DataStorageOutcomeTest : public DataStorageChangeTest {
protected:
    // A change answered success whose write waits in the deferred writes.
    struct KeptWrite {
        void write(Database& database)
        {
            SQLStatement statement(database, "INSERT OR REPLACE INTO setting VALUES ('kept', 'yes');");
            statement.step();
        }
        CallbackPromise queued;
    };

    void keepAWrite() { kept.queued = store->getDatabase()->deferredActions().add(60, {&kept, &KeptWrite::write}); }

    std::size_t count(const char* event) const { return std::size_t(std::count(events.begin(), events.end(), event)); }

    // The batch's commit, which the file holds, reported failed while the file could not be read.
    void commitWithUnknownOutcome(const std::function<void(Database&)>& writes)
    {
        Database& file = *store->getDatabase();
        Transaction batch(file);
        writes(file);
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(100000);
        EXPECT_FALSE(batch.commit());
    }

    FailingVfs vfs;
    KeptWrite kept;
};

// A change whose commit (a room add) or copy (a restore, a factory reset) SQLite reports failed
// after its commit point, while the file then fails every read that would tell: the request is
// answered that the outcome is unknown and the file takes no write. Once it can be read, the
// file's witness of the change tells: a commit it holds is taken back out of it, with the home and
// its listeners untouched, and a copy it holds is finished as a replacement (a reset announced as
// one). A change it does not hold (a commit whose marker, or a copy whose schema cookie, the file
// does not show) leaves the home and its listeners untouched. The write kept meanwhile reaches the
// file, unless it ends with the home replaced.
TEST_F(DataStorageOutcomeTest, TheFileTellsTheChangesOutcomeAndTheHomeFollowsIt)
{
    struct Case {
        const char* name;
        const char* cmd;
        const char* component;
        std::function<bool(Message*)> change;
        bool stored; // the file holds the change
        bool copy;
        std::size_t addedRooms; // to the rooms before, or to a new home's after a reset
        const char* restored; // the setting the restore brings, as the file has it afterwards
        Events told;          // of the events below, what the listeners and the apps are told
    };
    const Events watched = {"pre-replace-all", "replace-all",        "data-read",
                            "factory-reset",   "notify edit config", "notify delete config"};
    const auto restore = [&](Message* answer) {
        Database validated(":memory:");
        return validated.replaceWith(*store->getDatabase()) &&
               validated.execInTransaction("INSERT INTO setting VALUES ('restored', 'yes');") &&
               store->replaceDatabase(validated, answer);
    };
    const auto roomAdd = [&](Message* answer) { return store->addRoom(answer) != nullptr; };
    const auto reset = [&](Message* answer) { return store->factoryReset(answer); };
    // The unknown outcome of a change the file does not hold, as its witness tells it: a commit
    // marker the file never held, or the schema cookie the file still holds.
    const auto notHeld = [&](Database::Outcome kind) {
        return [this, kind](Message* answer) {
            Database& file = *store->getDatabase();
            const bool copy = kind == Database::Outcome::unknownCopy;
            const std::int32_t value =
                copy ? std::stoi(MigrationTesting::rows(file, "PRAGMA schema_version;").at(0)) : 7;
            file.noteOutcomeUnknown("the file cannot be read to tell whether it holds it", kind, value);
            answer->respondError("failed");
            return false;
        };
    };
    const std::size_t defaultRooms = store->rooms().size();
    const Case cases[] = {
        {"room add stored", "add", "room", roomAdd, true, false, 0, "", {}},
        {"commit not stored", "add", "room", notHeld(Database::Outcome::unknownCommit), false, false, 0, "", {}},
        {"restore stored",
         "edit",
         "config",
         restore,
         true,
         true,
         0,
         "yes",
         {"pre-replace-all", "replace-all", "notify edit config", "data-read"}},
        {"copy not stored", "edit", "config", notHeld(Database::Outcome::unknownCopy), false, true, 0, "", {}},
        {"factory reset stored",
         "delete",
         "config",
         reset,
         true,
         true,
         0,
         "",
         {"pre-replace-all", "factory-reset", "replace-all", "notify delete config", "data-read"}},
    };
    for (const Case& change : cases) {
        SCOPED_TRACE(change.name);
        const bool reset = change.stored && change.cmd == std::string("delete");
        const std::size_t roomsBefore = reset ? defaultRooms : store->rooms().size();
        RequestCapture::reset();
        testing::internal::CaptureStdout();
        if (change.stored) {
            vfs.failSyncAfterCommitPoint();
            vfs.failReadsAfterFailedSync(100000);
        }
        const std::unique_ptr<Message> answer = request(change.cmd, change.component, "{}");
        answer->checkOutcomeWith(store.get());
        EXPECT_FALSE(change.change(answer.get()));
        EXPECT_EQ(RequestCapture::errorTexts(),
                  Events{"the outcome of the change is unknown: the file cannot be read"});
        EXPECT_TRUE(store->outcomeUnknown());
        if (change.stored) {
            EXPECT_FALSE(store->readFileAgain());
        }
        vfs.heal();
        keepAWrite();
        EXPECT_FALSE(store->flushDeferredWrites());
        EXPECT_FALSE(store->setSetting("probe", "while unknown"));
        events.clear();
        EXPECT_TRUE(store->readFileAgain());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("the file cannot be read to tell whether it holds it"), std::string::npos) << log;
        EXPECT_FALSE(store->outcomeUnknown());
        Events told;
        for (const std::string& event : events) {
            if (std::find(watched.begin(), watched.end(), event) != watched.end()) told.push_back(event);
        }
        EXPECT_EQ(told, change.told);
        EXPECT_EQ(store->rooms().size(), roomsBefore + change.addedRooms);
        EXPECT_EQ(rowCount("room"), std::to_string(store->rooms().size()));
        EXPECT_EQ(store->getSetting("restored"), change.restored);
        EXPECT_EQ(store->getSetting("probe"), "");
        // A replaced home's kept write ends with it, on its copy.
        EXPECT_EQ(DataStorage::settingOf(*store->getDatabase(), "kept"), change.stored && change.copy ? "" : "yes");
        EXPECT_TRUE(store->setSetting("probe", "known again"));
        ASSERT_TRUE(store->setSetting("probe", ""));
        ASSERT_TRUE(store->setSetting("restored", ""));
        ASSERT_TRUE(store->getDatabase()->execInTransaction("DELETE FROM setting WHERE settingName = 'kept';"));
    }
}

// An edit of several fields whose commit's outcome the file could not tell, and which the file
// turns out to hold, is taken back out of it whole: the area's name and its stored properties are
// as before the edit, in memory and in the file (a load reads what the app was shown), never the
// new name with the old numbers.
TEST_F(DataStorageOutcomeTest, AnEditTheFileHoldsIsTakenBackWhole)
{
    const std::shared_ptr<Area> area =
        store->addArea(request("add", "area", R"({"name":"Flat old","type":"residential","props":{"hNumber":"H1","transNr":"T1"}})").get());
    ASSERT_NE(area, nullptr);
    const int64_t id = area->id();
    vfs.failSyncAfterCommitPoint();
    vfs.failReadsAfterFailedSync(100000);
    const std::unique_ptr<Message> edit =
        request("edit", "area", R"({"name":"Flat new","props":{"hNumber":"H2","transNr":"T2"}})");
    edit->checkOutcomeWith(store.get());
    EXPECT_FALSE(area->applyEdit(edit.get()));
    ASSERT_TRUE(store->outcomeUnknown());
    EXPECT_FALSE(store->readFileAgain());
    vfs.heal();
    events.clear();
    EXPECT_TRUE(store->readFileAgain());
    EXPECT_TRUE(store->flushDeferredWrites());
    EXPECT_TRUE(events.empty());
    const auto fields = [](const Area& shown) {
        return std::vector<std::string>{shown.name(), shown.hNumber(), shown.transNr()};
    };
    const std::vector<std::string> before = {"Flat old", "H1", "T1"};
    EXPECT_EQ(fields(*store->getArea(id)), before);
    ASSERT_TRUE(store->load());
    EXPECT_EQ(fields(*store->getArea(id)), before);
}

// A batch whose outcome the file could not tell, and which the file turns out to hold, in which one
// writer's savepoint rolled back (its rows never reached the file) and SQLite aborted a statement at
// a constraint: the file is taken back to what it held before the batch, and the outcome is known.
TEST_F(DataStorageOutcomeTest, ACommitPastARolledBackWriterIsTakenBackToWhatTheFileHeld)
{
    Database& file = *store->getDatabase();
    const auto settings = [&] {
        return MigrationTesting::rows(file, "SELECT settingName || '=' || settingValue FROM setting ORDER BY 1;");
    };
    ASSERT_TRUE(store->setSetting("probe", "before"));
    const std::vector<std::string> before = settings();
    testing::internal::CaptureStdout();
    {
        Transaction batch(file);
        ASSERT_TRUE(file.runStatement("UPDATE setting SET settingValue = 'batch' WHERE settingName = 'probe';"));
        {
            Transaction writer(file);
            ASSERT_TRUE(file.runStatement("INSERT INTO setting VALUES ('never', 'held');"));
            ASSERT_TRUE(file.runStatement("UPDATE setting SET settingValue = 'gone' WHERE settingName = 'probe';"));
        }
        EXPECT_FALSE(file.runStatement("INSERT INTO setting VALUES ('aborted', 'x'), ('probe', 'twice');"));
        vfs.failSyncAfterCommitPoint();
        vfs.failReadsAfterFailedSync(100000);
        EXPECT_FALSE(batch.commit());
    }
    ASSERT_TRUE(store->outcomeUnknown());
    vfs.heal();
    EXPECT_TRUE(store->readFileAgain());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(store->outcomeUnknown()) << log;
    EXPECT_EQ(settings(), before);
    ASSERT_TRUE(store->setSetting("probe", ""));
}

// A take-back that no try can make (the change wrote the schema, which no recorded row shows) leaves
// the change in the file rather than refuse every request for good: the outcome is known, and the
// home is not read again, so that nothing that runs on it ends.
TEST_F(DataStorageOutcomeTest, ATakeBackNoTryMakesLeavesTheChangeAndEndsNothing)
{
    Database& file = *store->getDatabase();
    testing::internal::CaptureStdout();
    commitWithUnknownOutcome([](Database& batch) {
        EXPECT_TRUE(batch.exec("CREATE TABLE added (v TEXT); INSERT INTO setting VALUES ('scripted', 'yes');"));
    });
    ASSERT_TRUE(store->outcomeUnknown());
    vfs.heal();
    events.clear();
    EXPECT_TRUE(store->readFileAgain());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("which cannot be taken back out of it: it stays in the file"), std::string::npos) << log;
    EXPECT_FALSE(store->outcomeUnknown());
    EXPECT_EQ(count("data-read"), 0u);
    EXPECT_EQ(DataStorage::settingOf(file, "scripted"), "yes");
    ASSERT_TRUE(file.execInTransaction("DROP TABLE added; DELETE FROM setting WHERE settingName = 'scripted';"));
}

// A file that reads again but takes no writes (a full disk) when the outcome of a commit was
// unknown: the writes kept meanwhile wait as on a full disk, and the home is never read again. A
// commit the file does not hold leaves the outcome known; one it holds stays unknown until the
// file takes the write that takes it back out. An unreadable file is said in the log at the first
// ask only, however often it is asked within the next half minute.
TEST_F(DataStorageOutcomeTest, AFileThatTakesNoWritesIsNotReadAgainAndAgain)
{
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "not stored");
        testing::internal::CaptureStdout();
        const std::size_t roomsBefore = store->rooms().size();
        if (stored) {
            vfs.failSyncAfterCommitPoint();
            vfs.failReadsAfterFailedSync(100000);
            EXPECT_EQ(store->addRoom(request("add", "room", "{}").get()), nullptr);
            ASSERT_TRUE(store->outcomeUnknown());
        } else {
            store->getDatabase()->noteOutcomeUnknown("the file cannot be read to tell whether it holds it",
                                                     Database::Outcome::unknownCommit, 7);
        }
        for (int ask = 0; stored && ask < 5; ++ask) EXPECT_FALSE(store->readFileAgain());
        vfs.heal();
        keepAWrite();
        vfs.failWritesFrom(1);
        events.clear();
        for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(store->readFileAgain(), !stored);
        EXPECT_EQ(count("data-read"), 0u);
        EXPECT_EQ(count("notify edit config"), 0u);
        vfs.heal();
        EXPECT_TRUE(store->readFileAgain());
        EXPECT_TRUE(store->flushDeferredWrites());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count("data-read"), 0u);
        EXPECT_EQ(store->rooms().size(), roomsBefore);
        EXPECT_EQ(rowCount("room"), std::to_string(roomsBefore));
        EXPECT_EQ(DataStorage::settingOf(*store->getDatabase(), "kept"), "yes");
        std::size_t unreadableLines = 0;
        for (std::size_t at = log.find("the file still cannot be read"); at != std::string::npos;
             at = log.find("the file still cannot be read", at + 1))
            ++unreadableLines;
        EXPECT_EQ(unreadableLines, stored ? 1u : 0u) << log;
        ASSERT_TRUE(store->getDatabase()->execInTransaction("DELETE FROM setting WHERE settingName = 'kept';"));
    }
}

// A listener's own rows (as the fire alarm keeps its settings) read while a restore's home loads.
class OwnRowsReader final : public DataInterfaces::OwnRowsListener {
public:
    OwnRowsReader(DataStorage& store, FailingVfs& vfs) : store_(store), vfs_(vfs)
    {
        store_.addListener(static_cast<DataInterfaces::OwnRowsListener*>(this));
    }
    ~OwnRowsReader() override { store_.removeListener(static_cast<DataInterfaces::OwnRowsListener*>(this)); }

    void onReadOwnRows() override
    {
        Database& database = *store_.getDatabase();
        if (failing) {
            // What the load read stays cached: the rows below are read from the file.
            database.exec("PRAGMA shrink_memory;");
            vfs_.failReads(1000);
        }
        SQLStatement select(database, "SELECT COUNT(*) FROM ServiceProperty;");
        read = select.isValid() && select.next();
        vfs_.heal();
    }

    bool failing = false;
    bool read = false;

private:
    DataStorage& store_;
    FailingVfs& vfs_;
};

// A restored home whose load fails to read a listener's own rows (the fire alarm's) is run by
// nobody and told to nobody: the model is left empty, and the home is loaded whole, and told, once
// the file reads again.
TEST_F(DataStorageOutcomeTest, ARestoredHomeIsToldOnceItIsReadWhole)
{
    OwnRowsReader reader(*store, vfs);
    const std::size_t rooms = store->rooms().size();
    ASSERT_GT(rooms, 0u);
    reader.failing = true;
    Database validated(":memory:");
    ASSERT_TRUE(validated.replaceWith(*store->getDatabase()));
    ASSERT_TRUE(validated.execInTransaction("INSERT INTO setting VALUES ('restored', 'yes');"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store->replaceDatabase(validated, request("edit", "config", "{}").get()));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reader.read);
    EXPECT_EQ(count("data-read"), 0u);
    EXPECT_TRUE(store->rooms().empty());
    EXPECT_TRUE(store->outcomeUnknown());

    reader.failing = false;
    events.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store->readFileAgain());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reader.read);
    EXPECT_EQ(events, Events{"data-read"});
    EXPECT_EQ(store->rooms().size(), rooms);
    EXPECT_EQ(store->getSetting("restored"), "yes");
}

// The bytes of the home's file.
std::string fileBytes()
{
    std::ifstream in(HL::Paths::database(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The root page of the table overwritten in the file, as a failing card would, under the open
// connection; what it keeps cached of the file goes, so that its next read meets the damage.
void overwriteRootPage(Database& live, const char* table)
{
    constexpr std::streamoff pageBytes = 1024;
    const std::vector<std::string> root = MigrationTesting::rows(
        live, std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "';");
    ASSERT_EQ(root.size(), 1u);
    std::fstream file(HL::Paths::database(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((std::stoi(root[0]) - 1) * pageBytes);
    const std::string filled(pageBytes, char(0x5a));
    file.write(filled.data(), pageBytes);
    ASSERT_TRUE(file.flush().good());
    ASSERT_TRUE(live.exec("PRAGMA shrink_memory;"));
}

// A restore or a reset on a damaged file, as the app's request runs it.
bool replaceDamagedFile(DataStorage& store, const std::function<bool(Message*)>& replace)
{
    const std::unique_ptr<Message> asked = request("edit", "config", "{}");
    if (!store.setDamagedFileAside(*asked)) return false;
    const bool replaced = replace(asked.get());
    store.endDamagedFileReplacement(replaced);
    return replaced;
}

// The take-back of a change the file holds meets damage in the file: it counts the damage as any
// statement does, and the file's second look takes it for damaged. The change's outcome then no
// longer holds every request: the hub goes on with the home in memory, refusing writes with the
// damage, and a factory reset gives it a new file.
TEST_F(DataStorageOutcomeTest, ATakeBackThatMeetsDamageTakesTheFileForDamaged)
{
    Database& file = *store->getDatabase();
    ASSERT_TRUE(store->setSetting("probe", "before"));
    testing::internal::CaptureStdout();
    commitWithUnknownOutcome([](Database& batch) {
        EXPECT_TRUE(batch.runStatement("UPDATE setting SET settingValue = 'batch' WHERE settingName = 'probe';"));
    });
    ASSERT_TRUE(store->outcomeUnknown());
    vfs.heal();
    ASSERT_NO_FATAL_FAILURE(overwriteRootPage(file, "setting"));
    const std::uint64_t reports = file.damageReports();
    EXPECT_FALSE(store->readFileAgain());
    EXPECT_GT(file.damageReports(), reports) << "the take-back's damage is not counted";
    store->lookForDamage();
    EXPECT_FALSE(store->outcomeUnknown());
    EXPECT_NE(store->damagedFile(), nullptr);
    EXPECT_TRUE(store->homeRunsFromMemory());

    EXPECT_TRUE(replaceDamagedFile(*store, [&](Message* asked) { return store->factoryReset(asked); }));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(store->damagedFile(), nullptr) << log;
    EXPECT_TRUE(store->setSetting("probe", "after"));
}

// Holds a read of the live file open while a replacement copies over it: SQLite refuses the copy,
// as the storage may refuse it, after everything before it ran.
class ReadHeldAtTheCopy final : public DataInterfaces::ReplacementListener {
public:
    explicit ReadHeldAtTheCopy(DataStorage& store) : store_(store)
    {
        store_.addListener(static_cast<DataInterfaces::ReplacementListener*>(this));
    }
    ~ReadHeldAtTheCopy() override
    {
        store_.removeListener(static_cast<DataInterfaces::ReplacementListener*>(this));
    }

    void onReplacing(Database&) override
    {
        held = std::make_unique<SQLStatement>(*store_.getDatabase(), "SELECT roomId FROM room;");
        ASSERT_TRUE(held->next());
    }

    std::unique_ptr<SQLStatement> held;

private:
    DataStorage& store_;
};

// A restore or a reset refused after its work began, on a damaged file whose home runs from
// memory: nothing reaches the file, not even the writes kept meanwhile, which stay kept.
TEST_F(DataStorageOutcomeTest, ARefusedReplacementWritesNothingIntoTheDamagedFile)
{
    testing::internal::CaptureStdout();
    ASSERT_NO_FATAL_FAILURE(overwriteRootPage(*store->getDatabase(), "macro"));
    store->lookForDamage();
    ASSERT_TRUE(store->homeRunsFromMemory());
    keepAWrite();
    const std::string damaged = fileBytes();
    {
        ReadHeldAtTheCopy refusing(*store);
        EXPECT_FALSE(replaceDamagedFile(*store, [&](Message* asked) { return store->factoryReset(asked); }));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(store->homeRunsFromMemory()) << log;
    EXPECT_EQ(fileBytes(), damaged) << "the damaged file was written";
    EXPECT_TRUE(kept.queued.isActive()) << "the kept write is not kept";
}

// The fire alarm switched off by the app, whose commit SQLite reports failed: past its commit
// point, with the file then unreadable, the answer says the outcome is unknown; before it, that
// the switch failed. Either way the alarm stays on, and once the file reads it holds the alarm on,
// as the app was shown and a restart shows it. The switch commits in a transaction: no write
// commits by itself.
TEST_F(DataStorageOutcomeTest, AFireAlarmSwitchedOffWithAFailedCommitStaysOnAsTheFileHasIt)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        NotifyRecorder notifier;
        ListedService alarm(*store, notifier, "fireAlarm");
        ASSERT_TRUE(alarm.load());
        ASSERT_TRUE(alarm.enabled().get());
        RequestCapture::reset();
        const std::uint64_t unguarded = Database::unguardedCommits();
        vfs.failCommitThenReads(held);
        const std::unique_ptr<Message> edit = request("edit", "service", R"({"enabled":false})");
        edit->checkOutcomeWith(store.get());
        testing::internal::CaptureStdout();
        alarm.handleEdit(edit->param(), edit.get());
        const bool unknown = store->outcomeUnknown();
        vfs.heal();
        const bool readAgain = store->readFileAgain();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(unknown, held) << log;
        EXPECT_TRUE(readAgain) << log;
        EXPECT_EQ(RequestCapture::errorTexts(),
                  Events{held ? "the outcome of the change is unknown: the file cannot be read"
                              : "failed to store property 'enabled' persistently."});
        EXPECT_TRUE(alarm.enabled().get());
        EXPECT_EQ(MigrationTesting::rows(*store->getDatabase(), "SELECT enabled FROM Service WHERE serviceName = "
                                                                "'fireAlarm';"),
                  std::vector<std::string>{"1"});
        EXPECT_EQ(Database::unguardedCommits(), unguarded);
    }
}

} // namespace
