// Things: the Thing table, the inclusion report a thing keeps and its main temperature sensor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VESK/Message.h"
#include "callback/CallbackService.h"
#include "data/device/AddDeviceRequest.h"
#include "data/store/DataInterfaces.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/FailingVfs.h"
#include "tests/support/ScratchRoot.h"
#include "thing/EnOceanThing.h"
#include "thing/VeskThing.h"
#include "util/Paths.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared by the whole file: SetUp and TearDown both delete this directory with everything in it,
// so a test must not keep anything there that has to outlive it.
const fs::path scratchRoot = scratchRootPath();

// Gives the text before each newline as one entry, without the newline. Text after the last
// newline is dropped: "a\nb\nc" gives "a" and "b", and an empty output gives no lines. Tests can
// so compare whole log lines for equality instead of searching in the full output.
std::vector<std::string> linesOf(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        lines.push_back(output.substr(start, end - start));
        // Steps over the newline itself. Two newlines in a row therefore give an empty entry, not
        // a merged line.
        start = end + 1;
    }
    return lines;
}

// One service entry as an inclusion report lists it. Tests vary the three things the choice of a
// main sensor depends on: the address that identifies the service, whether it is enabled, and the
// group, which has to match that of a device.
json temperatureService(const char* address, bool enabled, const char* group = "ch_1")
{
    // The braces around group make it a JSON array of one string, while the outer pairs, each
    // starting with a string, become the members of an object.
    return {{"name", "sensor_temp"}, {"address", address}, {"groups", {group}}, {"enabled", enabled}};
}

// Each test gets an empty scratch directory and a new DataStorage on it, so ids and row counts
// start afresh. Things are mostly built directly with thingWith(), which writes no row; a test
// that needs the row inserts it with the same id. Results are then checked twice, in the objects
// and with count() in the tables.
class ThingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removed here as well as in TearDown: a run that was killed in the middle of a test
        // leaves its files, and the row counts below would include them.
        fs::remove_all(scratchRoot);
        fs::create_directories(HL::Paths::backupFolder());
        DeviceTestEnvironment::reset();
        // A borrowed pointer to a member of this fixture, valid only as long as the running test.
        // The next SetUp replaces it with that of its own fixture.
        DeviceTestEnvironment::passHooks = &callbacks;
        store = std::make_unique<DataStorage>(eventHub);
        // Set before any test loads or adds devices, so that the store makes them in the test
        // environment.
        store->setDeviceEnvironment(DeviceTestEnvironment::environment());
        database = store->getDatabase();
        // The Thing rows of the tests refer to this adapter as 77. If the insert fails, the fatal
        // assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(database->exec("INSERT INTO TechnologyAdapter (adapterId, adapterName) VALUES (77, 'zigbee');"));
    }
    void TearDown() override
    {
        // The storage goes before the directory that holds its files.
        store.reset();
        fs::remove_all(scratchRoot);
    }

    // Reads the first column of the first row as a number. This also serves for conditions: a
    // comparison in the SELECT comes back as 1 or 0.
    int64_t count(const std::string& sql)
    {
        SQLStatement statement(*database, sql);
        // No count can be -1, so a query that fails or gives no row cannot pass for an expected 0.
        int64_t value = -1;
        EXPECT_TRUE(statement.next() && statement.getInt64(0, value)) << sql;
        return value;
    }

    // Builds a thing in memory alone. The id doubles as its address, so thingWith(4, ...) has the
    // address "4" of the adapter zigbee, while the address inside the report is a fixed "a" that
    // these tests do not look at.
    std::shared_ptr<VeskThing> thingWith(int64_t id, json services)
    {
        const json report = {{"serv", "zigbee"}, {"val", {{"address", "a"}, {"services", services}}}};
        return std::make_shared<VeskThing>(id, "", "topic", ThingAddress("zigbee", std::to_string(id)),
                                           std::weak_ptr<Room>(), database, report, TimeStamp{1}, TimeStamp{1});
    }

    CallbackService callbacks;
    // Declared before the store, which is built on it: members are destroyed in reverse order, so
    // the hub is still there when the store goes.
    EventHub eventHub;
    std::unique_ptr<DataStorage> store;
    std::shared_ptr<Database> database;
};

// Rows 2 and 3 both have an empty report, and row 3 loads. What makes row 2 unreadable is the text
// 'soon' in a column that should hold a time.
TEST_F(ThingTest, AnUnreadableRowIsSkippedAndTheOthersLoad)
{
    const std::string report = json{{"val", {{"address", "1"}, {"product_name", "Plug"}, {"wakeup_interval", 3600}}}}.dump();
    ASSERT_TRUE(database->exec(
        "INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime, updateTime, "
        "thingName) VALUES (1, 77, '1', 't', '" + report + "', 0, 0, NULL), (2, 77, '2', 't', '', 'soon', 5, 'x'), "
        "(3, 77, '3', 't', '', 5, 5, 'Hall');"));
    ::testing::internal::CaptureStdout();
    const auto things = ThingFactory::loadAll(database, *store);
    const auto lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(things.size(), 2u);
    // Exactly one line: the row is named once, by its id, and the load goes on with row 3.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "VeskThing: Skipping unreadable Thing row with thingId=2"), 1);
    // Skipping is not deleting. The unreadable row stays in the table.
    EXPECT_EQ(count("SELECT count(*) FROM Thing;"), 3);

    const Json::Value first = things[0]->toJson();
    // The row's thingName is NULL, so the name falls back to the product name of the report. Row 3
    // has a name of its own, 'Hall', which is used as it is.
    EXPECT_EQ(first["name"], "Plug");
    // Time 0 is a valid time and is written out as the epoch, not treated as missing.
    EXPECT_EQ(first["added_at"], "1970-01-01 00:00:00 +0000");
    // Null although the report has 3600 directly under val: that value does not reach the props.
    EXPECT_TRUE(first["props"]["wakeup_interval"].isNull());
    EXPECT_TRUE(first["props"]["serial_no"].isNull());
    // The row holds just the adapter id 77 and this report names no service, so "zigbee" can only
    // come from the TechnologyAdapter row.
    EXPECT_EQ(first["addr"], "/rn:zigbee/ad:1/ad:1");
    // A thing without devices must give an empty array. A missing key would read as null, which is
    // not equal to it.
    EXPECT_EQ(first["devices"], Json::Value(Json::arrayValue));
    EXPECT_EQ(things[1]->toJson()["name"], "Hall");
}

// insertRow() returns the new id, or nothing on failure. The calls go through the cases in order:
// new adapter and new address, the same address again, a second address of a known adapter, and a
// report the table refuses.
TEST_F(ThingTest, InsertRowWritesTheAdapterOnceAndNothingOnFailure)
{
    const ThingAddress address("hue-ad", "9");
    const auto first = Thing::insertRow(*database, "", address, std::nullopt, "topic", "{}", TimeStamp{100});
    ASSERT_TRUE(first);
    EXPECT_EQ(count("SELECT count(*) FROM TechnologyAdapter WHERE adapterName = 'hue-ad';"), 1);
    // The condition is evaluated by SQLite: 1 means that a new row has its one given time in both
    // columns.
    EXPECT_EQ(count("SELECT inclusionTime = updateTime FROM Thing WHERE thingId = " + std::to_string(*first) + ";"), 1);
    // The same adapter and address a second time is refused, not updated or stored twice.
    EXPECT_FALSE(Thing::insertRow(*database, "", address, std::nullopt, "topic", "{}", TimeStamp{100}));
    // Address "10" is new but its adapter is known, so the call succeeds and the adapter count
    // below stays 1.
    EXPECT_TRUE(Thing::insertRow(*database, "", ThingAddress("hue-ad", "10"), std::nullopt, "t", "{}", TimeStamp{1}));
    EXPECT_EQ(count("SELECT count(*) FROM TechnologyAdapter WHERE adapterName = 'hue-ad';"), 1);
    // An empty report cannot be stored; the new adapter of the same call goes with it.
    EXPECT_FALSE(Thing::insertRow(*database, "", ThingAddress("new-ad", "1"), std::nullopt, "t", "", TimeStamp{1}));
    EXPECT_EQ(count("SELECT count(*) FROM TechnologyAdapter WHERE adapterName = 'new-ad';"), 0);
}

// The services are tried in the order of the report. "/a" is disabled, "/other" belongs to ch_9
// while the device has ch_1, so "/b" at index 2 is the first that fits; "/c" would fit too but
// comes later.
TEST_F(ThingTest, TheFirstEnabledTemperatureServiceOfADeviceBecomesTheMainSensor)
{
    ASSERT_TRUE(database->exec("INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, "
                               "inclusionTime, updateTime) VALUES (4, 77, '4', 't', '{}', 1, 1);"));
    auto thing = thingWith(4, {temperatureService("/a", false), temperatureService("/other", true, "ch_9"),
                               temperatureService("/b", true), temperatureService("/c", true)});
    // Nothing has been chosen or cleared for this thing yet; that is the state in which an
    // automatic choice may be made.
    ASSERT_TRUE(thing->mainSensorUndecided());
    auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk", Functionality::none, std::weak_ptr<Room>(), thing,
                                           "ch_1", false);
    // The thing is handed a raw pointer, so the device must be detached again while it still
    // exists, as the last line of the test does.
    thing->attachDevice(device.get());
    EXPECT_TRUE(thing->chooseMainSensors(true));
    EXPECT_TRUE(thing->isMainSensor(thing->services()[2]));
    EXPECT_FALSE(thing->isMainSensor(thing->services()[3]));
    // The choice is also written to the table under the service's address, which is how it
    // survives the object.
    EXPECT_EQ(count("SELECT count(*) FROM ThingMainSensor WHERE thingId = 4 AND serviceAddr = '/b';"), 1);

    // A cleared main sensor stays cleared, also for a thing made again from the table.
    EXPECT_TRUE(thing->clearMainSensor(thing->services()[2]));
    // The call succeeds but chooses nothing: clearing counts as a decision, so neither "/b" nor
    // the still enabled "/c" may be picked for the user again.
    EXPECT_TRUE(thing->chooseMainSensors(true));
    EXPECT_FALSE(thing->isMainSensor(thing->services()[2]));
    // A second object with the same id and database but no shared memory: that it is already
    // decided can only come from what the first one stored.
    auto again = thingWith(4, {temperatureService("/b", true)});
    EXPECT_FALSE(again->mainSensorUndecided());
    thing->detachDevice(device.get());
}

// The service is enabled and in the group of the attached device, so by those rules it would be
// chosen. No Thing row is inserted for -7 either.
TEST_F(ThingTest, ThingsOfNegativeIdsAreNotGivenAMainSensorAutomatically)
{
    auto thing = thingWith(-7, {temperatureService("/b", true)});
    auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk", Functionality::none, std::weak_ptr<Room>(), thing,
                                           "ch_1", false);
    thing->attachDevice(device.get());
    ::testing::internal::CaptureStdout();
    // Having nothing to choose is a success, and a silent one: the empty output checked next would
    // show a write that was tried and logged as failed.
    EXPECT_TRUE(thing->chooseMainSensors(false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(thing->isMainSensor(thing->services()[0]));
    thing->detachDevice(device.get());
}

// The adapter name comes from "serv" and the address from "val". The address has to be a string:
// the number 12 gives the default, empty ThingAddress and a log line, not an exception.
TEST_F(ThingTest, ReportAddressesAndTextsThatCannotBeRead)
{
    const VeskMessage good = VeskMessage::parse(R"({"serv":"zwave-ad","type":"x","val_t":"object","val":{"address":"12"}})");
    EXPECT_EQ(VeskThing::parseAddress(good), ThingAddress("zwave-ad", "12"));
    const VeskMessage number = VeskMessage::parse(R"({"serv":"zwave-ad","type":"x","val_t":"object","val":{"address":12}})");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VeskThing::parseAddress(number), ThingAddress());
    // An empty text simply means no report and logs nothing, whereas the broken "{" does. With the
    // line for the numeric address this makes the two lines expected below.
    EXPECT_TRUE(VeskThing::parseReportText("").is_null());
    EXPECT_TRUE(VeskThing::parseReportText("{").is_null());
    const auto lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can only match at the very start, so this is a test for a prefix. The
    // rest of the line is the error detail, which is left open.
    EXPECT_EQ(lines[0].rfind("VeskThing: Failed to parse thing address from VESK message: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("VeskThing: Failed to parse inclusion report: ", 0), 0u);
}

// Thing 4 and device 7 exist both as rows and as objects with the same ids, so the test can see
// that one call removes the rows of both and empties the thing's list.
TEST_F(ThingTest, DeletingAThingTakesItsDevicesRowsWithIt)
{
    ASSERT_TRUE(database->exec("INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, "
                               "inclusionTime, updateTime) VALUES (4, 77, '4', 't', '{}', 1, 1);"
                               "INSERT INTO device (deviceId, model, thingId, veskGroup) VALUES (7, 'vesk', 4, 'ch_1');"));
    auto thing = thingWith(4, json::array());
    auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk", Functionality::none, std::weak_ptr<Room>(), thing,
                                           "ch_1", false);
    thing->attachDevice(device.get());
    EXPECT_TRUE(thing->deleteWithDevices(*database));
    // The thing has let go of the device by itself, which is why no detachDevice() follows here as
    // in the other tests.
    EXPECT_TRUE(thing->devices().empty());
    EXPECT_EQ(count("SELECT count(*) FROM device WHERE deviceId = 7;"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Thing WHERE thingId = 4;"), 0);
}

// Everything an addition wrote goes when a later device cannot be stored: the rows, the
// objects, and the room memberships of the devices made before the failure.
TEST_F(ThingTest, AnAdditionWhoseThirdDeviceFailsLeavesNothingBehind)
{
    // The trigger counts the devices the thing already has: the first insert sees 0, the second 1,
    // and the third sees 2 and is aborted. The report has four groups, so the failure falls in the
    // middle of the addition with two devices already made.
    ASSERT_TRUE(database->exec("INSERT INTO room (roomId, roomType, outside) VALUES (30, 'living', 0);"
                               "CREATE TRIGGER refuseThirdDevice BEFORE INSERT ON device "
                               "WHEN (SELECT count(*) FROM device WHERE thingId = NEW.thingId) = 2 "
                               "BEGIN SELECT RAISE(ABORT, 'third device refused'); END;"));
    ASSERT_TRUE(store->load());
    // Counts announcements. Devices that are taken back must not have been announced, so the count
    // has to stay 0.
    struct Listener : DataInterfaces::AddListener {
        void onAdd(Component, int64_t) override { ++added; }
        int added = 0;
    } listener;
    // The store gets a pointer to a local object, so the listener is removed again at the end of
    // the test.
    store->addListener(&listener);
    const json report = {{"serv", "relay-ad"},
                         {"type", "evt.thing.inclusion_report"},
                         {"val", {{"address", "31"},
                                  {"product_name", "Quad Relay"},
                                  {"groups", {"ch_0", "ch_1", "ch_2", "ch_3"}},
                                  {"services", json::array()}}}};
    // Learned test devices, which enter their room as soon as they exist.
    TestDrivers::nextCapabilities = CapabilitySet{Capability::powerSwitch};
    AddDeviceRequest request{"every", store->getRoom(30), Functionality::none, Json::Value(), "Relay"};
    // Makes sure that load() really brought room 30. With an expired room the devices would have
    // nothing to enter, and the checks of the room calls would mean nothing.
    ASSERT_FALSE(request.room.expired());

    EXPECT_EQ(store->addVeskThing(request, "pt:j1/mt:evt/rt:ad/rn:zw/ad:1", report.dump()), nullptr);

    EXPECT_EQ(count("SELECT count(*) FROM Thing;"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM device;"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM clientdevicedata;"), 0);
    // The adapter row is written by the same addition and must go with it.
    EXPECT_EQ(count("SELECT count(*) FROM TechnologyAdapter WHERE adapterName = 'relay-ad';"), 0);
    EXPECT_EQ(listener.added, 0);
    // The tables alone do not prove it: the store's own lookup and device list must have forgotten
    // the thing too.
    EXPECT_TRUE(store->getThingByAddress(ThingAddress("relay-ad", "31")) == nullptr);
    EXPECT_TRUE(store->devices().empty());
    // The two devices made entered the room and left it again.
    const std::vector<std::string>& calls = DeviceTestEnvironment::record().roomCalls;
    // The tables were empty, so the devices made first have the ids 1 and 2. Each must have
    // entered and left exactly once, both as a member and in the room's motion state.
    for (const char* id : {"1", "2"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("add ") + id), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("remove ") + id), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("motion ") + id + " in"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("motion ") + id + " out"), 1);
    }
    // The third device is refused when it is stored, which comes before it would enter the room.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("add 3")), 0);
    store->removeListener(&listener);
}


// The device JSON names a Vesk thing's product: its hash as "model" (null when the report has
// none) and its name as "modelAlias" (only when given). Without a Vesk thing the device's own
// model stays, with no alias.
TEST_F(ThingTest, TheDeviceJsonModelIsTheVeskThingsProduct)
{
    // The two inputs and what is expected of them. model is a JSON value because a missing hash
    // must show as null; alias is optional because a missing name must leave the key out
    // altogether.
    struct Case {
        const char* hash;
        const char* name;
        Json::Value model;
        std::optional<std::string> alias;
    };
    const Case cases[] = {
        {"zw_86_3_96", "Wall Plug", "zw_86_3_96", "Wall Plug"},
        {"", "Wall Plug", Json::Value(), "Wall Plug"},
        {"zw_86_3_96", "", "zw_86_3_96", std::nullopt},
        {"", "", Json::Value(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hash) + "/" + c.name);
        json val = {{"address", "5"}, {"services", json::array()}};
        // An empty string in the table means the key is left out of the report, so the cases test
        // an absent value, not an empty one.
        if (*c.hash) val["product_hash"] = c.hash;
        if (*c.name) val["product_name"] = c.name;
        auto thing = std::make_shared<VeskThing>(1, "", "topic", ThingAddress("zigbee", "5"), std::weak_ptr<Room>(),
                                                 database, json{{"serv", "zigbee"}, {"val", val}}, TimeStamp{1},
                                                 TimeStamp{1});
        auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk",
                                               Functionality::none, std::weak_ptr<Room>(), thing, "ch_1", false);
        // Keep it const: on a non-const Json::Value, operator[] adds a missing key as null, and a
        // later isMember() would then find it.
        const Json::Value out = device->toJson(false);
        EXPECT_EQ(out["model"], c.model);
        EXPECT_EQ(out.isMember("modelAlias"), c.alias.has_value());
        // get() gives null for an absent key, so a case without a name, such as the third,
        // compares null with null here while isMember() above checks the absence itself.
        EXPECT_EQ(out.get("modelAlias", Json::Value()), c.alias ? Json::Value(*c.alias) : Json::Value());
    }

    // The weak pointer is empty, so there is no thing to ask and the model given to the device is
    // reported.
    auto driverless = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 8, "vesk",
                                               Functionality::none, std::weak_ptr<Room>(), std::weak_ptr<Thing>(), "",
                                               false);
    EXPECT_EQ(driverless->toJson(false)["model"], "vesk");
    EXPECT_FALSE(driverless->toJson(false).isMember("modelAlias"));
    // A thing that is not a VeskThing names no product, so the device made on it keeps its own
    // model. The thing is built from driverless, which is detached at the end before it is
    // destroyed.
    auto radio = std::make_shared<EnOceanThing>(*driverless, database);
    auto enocean = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 9, "eep-a5-02-05",
                                            Functionality::none, std::weak_ptr<Room>(), radio, "", false);
    const Json::Value out = enocean->toJson(false);
    EXPECT_EQ(out["model"], "eep-a5-02-05");
    EXPECT_FALSE(out.isMember("modelAlias"));
    // The "vesk" member does not depend on the kind of thing; only the model and alias do.
    EXPECT_TRUE(out.isMember("vesk"));
    radio->detachDevice(driverless.get());
}

// Writes outside a savepoint would each commit alone: an inclusion whose savepoint cannot begin
// stores nothing.
TEST_F(ThingTest, AnInclusionWhoseSavepointCannotBeginStoresNothing)
{
    ASSERT_TRUE(store->load());
    const json report = {{"serv", "relay-ad"},
                         {"val", {{"address", "31"}, {"services", json::array({temperatureService("/a", true)})}}}};
    AddDeviceRequest request{"every", {}, Functionality::none, Json::Value(), "Relay"};
    // SQLite asks this callback while it prepares a statement, and a denial makes the preparation
    // fail. Only savepoints are denied, so any insert tried without one would still succeed and
    // show in the counts. Capturing nothing, the lambda converts to the plain function pointer
    // SQLite takes.
    const auto refuseSavepoints = [](void*, int action, const char*, const char*, const char*, const char*) {
        return action == SQLITE_SAVEPOINT ? SQLITE_DENY : SQLITE_OK;
    };
    sqlite3_set_authorizer(database->handle(), refuseSavepoints, nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store->addVeskThing(request, "pt:j1/mt:evt/rt:ad/rn:zw/ad:1", report.dump()), nullptr);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    // Taken away before the counts and the teardown, so the refusal covers the addition alone.
    sqlite3_set_authorizer(database->handle(), nullptr, nullptr);
    // The failure is reported once, and nothing is tried again without the savepoint.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "VeskThing: Cannot begin the transaction of an inclusion"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM Thing;"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM device;"), 0);
    EXPECT_TRUE(store->devices().empty());
}

} // namespace

namespace {

// A thing whose file fails its syncs and reads on demand.
class ThingOutcomeTest : public ThingTest {
protected:
    // The file closes before its file system goes.
    void TearDown() override
    {
        // The base class owns this pointer and its members outlive vfs, which belongs to the
        // derived class. Without the reset, the connection could still be open when vfs is
        // destroyed.
        database.reset();
        ThingTest::TearDown();
    }

    // Reads the report from the file, past the thing's own copy, so the two can be compared. If
    // the row cannot be read the text is empty, and parsing it then fails the test as well.
    std::string storedReport(int64_t id)
    {
        SQLStatement select(*database, "SELECT inclusionReport FROM Thing WHERE thingId = ?1;");
        std::string text;
        EXPECT_TRUE(select.bindInt64(1, id) && select.next() && select.getText(0, text));
        return text;
    }

    // Built with the fixture object, so it exists before SetUp opens the database.
    FailingVfs vfs;
};

// A thing's own writes (its main sensor set or cleared by the app, a newer inclusion report of its
// node, its deletion once no device is left) whose commit SQLite reports failed: past its commit
// point, with the file then unreadable, the outcome is unknown; before it, the write failed.
// Either way the thing stays as it was in memory and, once the file reads again, the file holds
// what memory holds. Each commits in a transaction: none by itself.
TEST_F(ThingOutcomeTest, AWriteWhoseCommitFailedLeavesTheThingAsTheFileHasIt)
{
    const json services = {temperatureService("/b", true), temperatureService("/c", true)};
    const json report = {{"serv", "zigbee"},
                         {"val", {{"address", "4"}, {"product_name", "Node 4"}, {"services", services}}}};
    // Differs from the first report in the product name only, so a report that got through would
    // be seen at once in memory or in the file.
    json renamed = report;
    renamed["val"]["product_name"] = "Renamed 4";
    ASSERT_TRUE(database->exec("INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, "
                               "inclusionTime, updateTime) VALUES (4, 77, '4', 't', '" +
                               report.dump() +
                               "', 1, 1), "
                               "(5, 77, '5', 't', '{}', 1, 1);"));
    // Made with the very report its row holds: memory and file agree before the first failure,
    // which is what each case must come back to.
    auto thing = std::make_shared<VeskThing>(4, "", "topic", ThingAddress("zigbee", "4"), std::weak_ptr<Room>(),
                                             database, report, TimeStamp{1}, TimeStamp{1});
    auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk",
                                           Functionality::none, std::weak_ptr<Room>(), thing, "ch_1", false);
    thing->attachDevice(device.get());
    // Chooses "/b", the first service, and so sets the state that the two main sensor cases try to
    // change.
    ASSERT_TRUE(thing->chooseMainSensors(true));
    // Thing 5 never gets a device, so its deletion is the write of the thing alone.
    auto alone = thingWith(5, json::array());
    // Checks both sides: the object still has "/b" and not "/c", and the table still has the row
    // for "/b".
    const auto mainSensorAsBefore = [&] {
        EXPECT_TRUE(thing->isMainSensor(thing->services()[0]));
        EXPECT_FALSE(thing->isMainSensor(thing->services()[1]));
        EXPECT_EQ(count("SELECT count(*) FROM ThingMainSensor WHERE thingId = 4 AND serviceAddr = '/b';"), 1);
    };
    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<void()> expectAsBefore;
    };
    const std::vector<Case> cases = {
        {"its main sensor set", [&] { EXPECT_FALSE(thing->setMainSensor(thing->services()[1])); }, mainSensorAsBefore},
        {"its main sensor cleared", [&] { EXPECT_FALSE(thing->clearMainSensor(thing->services()[0])); },
         mainSensorAsBefore},
        {"a newer report of its node", [&] { thing->updateInclusionReport(renamed.dump(), *store); },
         [&] {
             EXPECT_EQ(thing->inclusionReport(), report);
             EXPECT_EQ(json::parse(storedReport(4)), report);
         }},
        {"its deletion without devices", [&] { EXPECT_FALSE(alone->deleteWithDevices(*database)); },
         [&] { EXPECT_EQ(count("SELECT count(*) FROM Thing WHERE thingId = 5;"), 1); }},
    };
    // Four writes in two ways each make eight runs on the same objects. They build on one another:
    // a run that changed anything would also make the following ones start from a wrong state.
    for (const Case& each : cases) {
        // With held the file stays unreadable after the failed commit, so it cannot be known
        // whether the write is in it. Without it the write has plainly failed.
        for (const bool held : {true, false}) {
            SCOPED_TRACE(std::string(each.name) + (held ? ", held" : ", not held"));
            // The counter belongs to the whole process, so it is compared with its value before
            // the write, not with 0.
            const std::uint64_t unguarded = Database::unguardedCommits();
            vfs.failCommitThenReads(held);
            ::testing::internal::CaptureStdout();
            each.write();
            // Asked before the file is healed and read again, while the failure still stands.
            const bool unknown = store->outcomeUnknown();
            vfs.heal();
            // Must follow heal(), since it needs a readable file. The cases look at the tables
            // only after this, when memory and file have been brought together.
            const bool readAgain = store->readFileAgain();
            const std::string log = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(unknown, held) << log;
            EXPECT_TRUE(readAgain) << log;
            each.expectAsBefore();
            EXPECT_EQ(Database::unguardedCommits(), unguarded);
        }
    }
    thing->detachDevice(device.get());
}

} // namespace
