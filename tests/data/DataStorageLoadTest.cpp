// Loading the home model, the settings and the lookups, on a real database file in a scratch root.
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/housemode.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/UnreadableTable.h"
#include "util/Paths.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

// Every fixed path of the store lies under this root; it is set before anything asks for a path.
const fs::path scratchRoot = scratchRootPath();

fs::path hostPath(const std::string& path) { return fs::path(path); }

// Copies what the store shows at the moment of each callback. Checking the store after load()
// could not tell whether the settings were announced before or after the rooms existed.
struct LoadRecorder : DataInterfaces::SettingsReadListener, DataInterfaces::DataReadListener {
    explicit LoadRecorder(DataStorage& store) : store(store) {}
    void onSettingsRead() override
    {
        settingsRead.push_back({store.getCurrentMode(), store.getSetting("houseMode"), store.rooms().size(),
                                store.getHubId()});
    }
    void onDataRead() override { roomsAtDataRead.push_back(store.rooms().size()); }

    struct SettingsSeen {
        std::string mode;
        std::string houseModeSetting;
        std::size_t rooms;
        std::string hubId;
    };
    DataStorage& store;
    std::vector<SettingsSeen> settingsRead;
    std::vector<std::size_t> roomsAtDataRead;
};

// Runs the store against a real database file, with the cpu info and site data files beside it
// under one scratch root. SetUp builds that root anew, and a test then either loads a store
// directly or first lets one create the tables, closes it, edits rows through execOnFile and loads
// a second store. The event hub belongs to the fixture and so outlives the stores that the tests
// make from it.
class DataStorageLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(scratchRoot);
        // The database's folder has to exist before a store is constructed; without it the load
        // fails, as the last test shows.
        fs::create_directories(hostPath(HL::Paths::database()).parent_path());
        writeFile(HL::Paths::cpuInfo(), "processor\t: 0\nSerial\t\t: 00000000c0ffee42\n");
        writeFile(HL::Paths::siteData(), "site-7 more\n");
    }
    void TearDown() override { fs::remove_all(scratchRoot); }

    // Changes the file through a connection of its own; the store must not be open then.
    static void execOnFile(const char* sql)
    {
        Database database(HL::CStringView(HL::Paths::database()));
        // A failed assertion leaves only this helper, so the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(database.exec(sql)) << sql;
    }

    static std::size_t countRows(DataStorage& store, const char* sql)
    {
        SQLStatement statement(*store.getDatabase(), sql);
        // If the query fails, the -1 becomes a huge unsigned number, so a caller's comparison with
        // 0 or 1 fails as well. EXPECT is used because ASSERT cannot return from a function that
        // has a result.
        int64_t count = -1;
        EXPECT_TRUE(statement.next() && statement.getInt64(0, count));
        return std::size_t(count);
    }

    EventHub eventHub;
};

TEST_F(DataStorageLoad, FreshDatabaseGivesTheDefaultHome)
{
    DataStorage store(eventHub);
    LoadRecorder recorder(store);
    // The recorder implements both listener interfaces, so the cast picks the addListener
    // overload; each registration covers one kind of callback.
    store.addListener(static_cast<DataInterfaces::SettingsReadListener*>(&recorder));
    store.addListener(static_cast<DataInterfaces::DataReadListener*>(&recorder));
    ASSERT_TRUE(store.load());

    std::vector<std::string> types;
    for (const auto& [id, room] : store.rooms()) types.push_back(room->type().name().toString());
    EXPECT_EQ(types, (std::vector<std::string>{"living", "kitchen", "bath", "bed", "entrance"}));
    std::vector<std::string> modes;
    for (const auto& [name, mode] : store.houseModes()) modes.push_back(name);
    EXPECT_EQ(modes, (std::vector<std::string>{"away", "home", "sleep", "vacation"}));
    EXPECT_EQ(store.getCurrentMode(), "home");
    EXPECT_EQ(store.getHouseModeCode(), HouseModeCode::home);
    EXPECT_EQ(store.getHubId(), "00000000c0ffee42");
    EXPECT_EQ(store.getSiteData(), "site-7");
    EXPECT_EQ(HL::getLogLevel(), HL::LogLevel::info);
    EXPECT_TRUE(store.isLoaded());

    // The settings-read listeners see the settings and the mode, but no model object yet.
    ASSERT_EQ(recorder.settingsRead.size(), 1u);
    EXPECT_EQ(recorder.settingsRead[0].mode, "home");
    EXPECT_EQ(recorder.settingsRead[0].houseModeSetting, "home");
    // No rooms at the settings callback and five at the data callback together fix the order:
    // settings first, then the model.
    EXPECT_EQ(recorder.settingsRead[0].rooms, 0u);
    EXPECT_EQ(recorder.settingsRead[0].hubId, "00000000c0ffee42");
    EXPECT_EQ(recorder.roomsAtDataRead, std::vector<std::size_t>{5});

    // A reload gives the same model and tells the listeners again.
    const std::vector<int64_t> before = [&] {
        std::vector<int64_t> ids;
        for (const auto& [id, room] : store.rooms()) ids.push_back(id);
        return ids;
    }();
    ASSERT_TRUE(store.load());
    std::vector<int64_t> after;
    for (const auto& [id, room] : store.rooms()) after.push_back(id);
    EXPECT_EQ(after, before);
    EXPECT_EQ(recorder.settingsRead.size(), 2u);
    EXPECT_EQ(recorder.roomsAtDataRead, (std::vector<std::size_t>{5, 5}));
    store.clear();
}

struct LogLevelCase {
    const char* setting; // null: no "loglevel" row
    HL::LogLevel level;
};

TEST_F(DataStorageLoad, LogLevelSetting)
{
    { DataStorage create(eventHub); }
    // Level names are matched with their case, so "Debug" is unknown. Unknown, empty and absent
    // values all end at info.
    const LogLevelCase cases[] = {
        {"warn", HL::LogLevel::warn}, {"trace", HL::LogLevel::trace}, {"Debug", HL::LogLevel::info},
        {"", HL::LogLevel::info},     {nullptr, HL::LogLevel::info},  {"error", HL::LogLevel::error},
    };
    for (const LogLevelCase& c : cases) {
        // The row from the previous case is removed first, so there is at most one; a null setting
        // leaves the table without it. The store of the previous round is already destroyed, so
        // the file is not open twice.
        execOnFile("DELETE FROM setting WHERE settingName = 'loglevel';");
        if (c.setting)
            execOnFile(("INSERT INTO setting VALUES ('loglevel', '" + std::string(c.setting) + "');").c_str());
        // No case expects debug, so a load that left the level alone would fail the check in every
        // round.
        HL::setLogLevel(HL::LogLevel::debug);
        DataStorage store(eventHub);
        store.load();
        EXPECT_EQ(HL::getLogLevel(), c.level) << (c.setting ? c.setting : "(none)");
        store.clear();
    }
    // The level outlives the test, so it is not left at the value of the last case.
    HL::setLogLevel(HL::LogLevel::debug);
}

TEST_F(DataStorageLoad, RowsOfTheWrongShapeAreSkippedOrLoadedPlain)
{
    { DataStorage create(eventHub); }
    // Area 40 is residential and takes both properties, while area 41 is common and its hNumber is
    // ignored. Room 50 has a type differing from "living" in case and an outside value of 5, which
    // counts as true. Room 51 has neither type nor area. The houseMode row is deleted to see a
    // load without a mode.
    execOnFile("INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (40, (SELECT areaTypeId FROM AreaType WHERE "
               "areaTypeName = 'residential'), 'Flat');"
               "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (40, 'hNumber', '4a');"
               "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (40, 'transNr', '99');"
               "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (41, (SELECT areaTypeId FROM AreaType WHERE "
               "areaTypeName = 'common'), 'Hall');"
               "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (41, 'hNumber', 'ignored');"
               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (50, 'Living', 5, 40);"
               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (51, '', 0, NULL);"
               "DELETE FROM setting WHERE settingName = 'houseMode';");
    DataStorage store(eventHub);
    store.load();

    const std::shared_ptr<Area> flat = store.getArea(40);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->hNumber(), "4a");
    EXPECT_EQ(flat->transNr(), "99");
    ASSERT_TRUE(store.getArea(41));
    EXPECT_EQ(store.getArea(41)->hNumber(), "");

    const std::shared_ptr<Room> unknownType = store.getRoom(50);
    ASSERT_TRUE(unknownType);
    EXPECT_TRUE(unknownType->type().empty());
    EXPECT_TRUE(unknownType->outside());
    // Comparing the shared pointers shows that the room refers to the very Area object that
    // getArea returns, not to an equal copy.
    EXPECT_EQ(unknownType->area(), flat);
    ASSERT_TRUE(store.getRoom(51));
    EXPECT_TRUE(store.getRoom(51)->type().empty());
    EXPECT_EQ(store.getRoom(51)->area(), nullptr);

    EXPECT_EQ(store.getCurrentMode(), "");
    EXPECT_EQ(store.getHouseModeCode(), HouseModeCode::none);
    store.clear();
}

TEST_F(DataStorageLoad, Settings)
{
    DataStorage store(eventHub);
    store.load();
    EXPECT_EQ(store.getSetting("siteType"), "");
    EXPECT_TRUE(store.setSetting("siteType", "sdu"));
    // Writing the same value again succeeds and must not add a second row, which the count below
    // checks.
    EXPECT_TRUE(store.setSetting("siteType", "sdu"));
    EXPECT_EQ(store.getSetting("siteType"), "sdu");
    EXPECT_EQ(countRows(store, "SELECT COUNT(*) FROM setting WHERE settingName = 'siteType';"), 1u);
    // An empty value removes the row instead of storing an empty one. Reading cannot show the
    // difference, since an absent setting also reads as empty, so the rows are counted. Clearing a
    // setting that was never stored succeeds too.
    EXPECT_TRUE(store.setSetting("siteType", ""));
    EXPECT_EQ(store.getSetting("siteType"), "");
    EXPECT_EQ(countRows(store, "SELECT COUNT(*) FROM setting WHERE settingName = 'siteType';"), 0u);
    EXPECT_TRUE(store.setSetting("neverStored", ""));

    // A reload reads the settings back from the table.
    EXPECT_TRUE(store.setSetting("eoBaseAddr", "FF800000"));
    store.load();
    EXPECT_EQ(store.getSetting("eoBaseAddr"), "FF800000");
    store.clear();
}

// A failed write leaves the file unreadable until its transaction is rolled back: the values
// memory had before come back without reading the table.
TEST_F(DataStorageLoad, ARolledBackSettingGetsItsValueBackWithoutReadingTheTable)
{
    DataStorage store(eventHub);
    store.load();
    ASSERT_TRUE(store.setSetting("siteType", "sdu"));
    {
        // Declared before the transaction so that it is destroyed after it: the rollback runs
        // while the table still cannot be read. It is filled only after the three writes, which
        // need the table.
        std::optional<UnreadableTable> unreadable;
        Transaction enclosing(*store.getDatabase());
        ASSERT_TRUE(store.setSetting("siteType", "house"));
        // This is the second change to the same setting in one transaction. The rollback must
        // bring back "sdu", the value before the first change, and not "house".
        ASSERT_TRUE(store.setSetting("siteType", ""));
        ASSERT_TRUE(store.setSetting("eoBaseAddr", "FF800000"));
        unreadable.emplace(store.getDatabase()->handle(), "setting");
    }
    EXPECT_EQ(store.getSetting("siteType"), "sdu");
    EXPECT_EQ(store.getSetting("eoBaseAddr"), "");
    // The reload reads the table again, which shows that the file was rolled back to the same
    // values as memory.
    store.load();
    EXPECT_EQ(store.getSetting("siteType"), "sdu");
    EXPECT_EQ(store.getSetting("eoBaseAddr"), "");
    store.clear();
}

TEST_F(DataStorageLoad, ClearEmptiesTheModelAndKeepsTheRest)
{
    DataStorage store(eventHub);
    LoadRecorder recorder(store);
    store.addListener(static_cast<DataInterfaces::DataReadListener*>(&recorder));
    store.load();
    // The id is taken while the model is loaded, so the lookup after clear() asks for a room that
    // did exist.
    const int64_t firstRoom = store.rooms().begin()->first;
    store.clear();
    EXPECT_EQ(store.getRoom(firstRoom), nullptr);
    EXPECT_EQ(store.getHouseMode("home"), nullptr);
    EXPECT_TRUE(store.rooms().empty());
    EXPECT_EQ(store.getSetting("houseMode"), "home");
    EXPECT_EQ(store.getCurrentMode(), "home");
    EXPECT_EQ(store.getHubId(), "00000000c0ffee42");
    store.load();
    // The first entry comes from the load before clear() and the second from the one after it, so
    // clearing keeps the listener registered.
    EXPECT_EQ(recorder.roomsAtDataRead, (std::vector<std::size_t>{5, 5}));
    store.clear();
}

TEST_F(DataStorageLoad, LookupsOfAbsentKeysCreateNothing)
{
    DataStorage store(eventHub);
    store.load();
    // The first four texts are not plain decimal numbers, and the fifth is too large for a 64-bit
    // id. The last is well formed but names no device. All of them must give null rather than an
    // error or a partly parsed id such as 12 from "12a".
    for (const char* text : {"", "12a", " 12", "+12", "99999999999999999999", "12"})
        EXPECT_EQ(store.getDevice(HL::TemporaryStringView(text)), nullptr) << text;
    EXPECT_EQ(store.getRoom(999), nullptr);
    EXPECT_EQ(store.getHouseMode("Home"), nullptr);
    EXPECT_NE(store.getHouseMode("home"), nullptr);
    // The counts would grow if a lookup inserted an empty entry for a missing key, as operator[]
    // on a standard map does.
    EXPECT_EQ(store.rooms().size(), 5u);
    EXPECT_TRUE(store.devices().empty());
    store.clear();
}

// The load says it read no home: the start must not run on the empty model as the home.
TEST_F(DataStorageLoad, UnopenableDatabaseLoadsAnEmptyModelAndSaysSo)
{
    // With the folder that SetUp made gone, the database file can be neither opened nor created.
    fs::remove_all(hostPath(HL::Paths::database()).parent_path());
    DataStorage store(eventHub);
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(store.rooms().empty());
    // Without a database the setting cannot be stored, and the caller learns this from the result.
    EXPECT_FALSE(store.setSetting("houseMode", "away"));
    store.clear();
}

} // namespace
