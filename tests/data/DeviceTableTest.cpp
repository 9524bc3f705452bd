/*
 * Runs devices against the device table of the fixture's database and reads the rows back with
 * SQL, so what the object reports and what the database holds are checked apart from each other.
 * The first fixture puts in row 7 up front, and its tests change, delete or name the device
 * standing on it. The second starts without a device row and leaves it to
 * DataStorage::insertDevice() to make one. What devices tell their surroundings is collected in
 * record(), what a request is answered in RequestCapture.
 */
#include "data/database/SQLStatement.h"
#include "data/room.h"
#include "tests/data/DeviceFixture.h"

namespace {

class DeviceRow : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // its row. funct is not given here and starts with the column's default.
        ASSERT_TRUE(database->exec("INSERT INTO device (deviceId, model) VALUES (7, 'every');"));
    }

    // The funct column of row 7: its text, "NULL", or "gone" when the row is.
    std::string storedFunctionality()
    {
        SQLStatement row(*database, "SELECT funct FROM device WHERE deviceId = 7;");
        if (!row.next()) return "gone";
        // Asked before the text is read, so that NULL is not reported as an empty string.
        if (row.isNull(0)) return "NULL";
        std::string text;
        row.getText(0, text);
        return text;
    }
};

TEST_F(DeviceRow, FunctionalityIsStoredByNameAndNoneAsNull)
{
    auto device = makeDevice("every");
    // The cases share one device and one row, so their order counts. After `other` is stored,
    // `invalid` and the number 12 are refused and the column must still read "other"; waterValve
    // then shows that a refusal does not block the next store.
    const struct {
        Functionality functionality;
        bool stored;
        const char* column;
    } cases[] = {
        {Functionality::lighting, true, "lighting"},
        {Functionality::none, true, "NULL"},
        {Functionality::other, true, "other"},
        {Functionality::invalid, false, "other"},
        {static_cast<Functionality>(12), false, "other"},
        {Functionality::waterValve, true, "waterValve"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device->storeFunctionality(c.functionality), c.stored) << c.column;
        EXPECT_EQ(storedFunctionality(), c.column);
    }
}

TEST_F(DeviceRow, DeleteRemovesTheRowAndTheCommitUnlinksTheDevice)
{
    auto room = std::make_shared<Room>(database, 2, HL::RoomType::fromText("office"), false, std::weak_ptr<Area>(),
                                       true);
    auto device = makeDevice("every", {}, Functionality::none, room);
    device->attachToThing();
    // Fatal, because the later checks on inRoom() mean something only for a device that was linked
    // to begin with.
    ASSERT_TRUE(device->inRoom());
    auto request = RequestCapture::request();
    EXPECT_TRUE(device->deleteFromDatabase(request.get()));
    EXPECT_FALSE(request->isAnswered());
    EXPECT_EQ(storedFunctionality(), "gone");
    // Its links wait for the delete's commit: one that fails leaves the device whole.
    EXPECT_TRUE(device->inRoom());
    EXPECT_TRUE(record().ownThings.empty());
    // The step after the commit: only now is the room link dropped and the removal recorded, once.
    device->leaveModel();
    EXPECT_FALSE(device->inRoom());
    EXPECT_EQ(record().ownThings, std::vector<std::string>{"remove 7"});
}

TEST_F(DeviceRow, NameIsTheClientDataStringOnly)
{
    auto device = makeDevice("every");
    EXPECT_TRUE(device->name().empty());
    Json::Value client;
    client["name"] = "Hall lamp";
    ASSERT_TRUE(device->clientData().update(client, nullptr));
    EXPECT_EQ(device->name(), HL::TemporaryStringView("Hall lamp"));
    // A number is accepted as client data, but it is no name: name() turns empty instead of
    // keeping "Hall lamp".
    client["name"] = 5;
    ASSERT_TRUE(device->clientData().update(client, nullptr));
    EXPECT_TRUE(device->name().empty());
}

} // namespace

#include "data/device/AddDeviceRequest.h"
#include "data/datastorage.h"

namespace {

class DeviceInsert : public DeviceFixture {
protected:
    // The row's columns as text, "NULL" for NULL.
    std::vector<std::string> row(int64_t id)
    {
        // The expected vectors follow this column order, and the loop's bound of 5 has to change
        // along with the list. Parameters are counted from 1, columns from 0.
        SQLStatement select(*database, "SELECT model, funct, roomId, thingId, veskGroup FROM device WHERE deviceId = ?1;");
        select.bindInt64(1, id);
        std::vector<std::string> columns;
        if (!select.next()) return columns;
        for (int column = 0; column < 5; ++column) {
            std::string text;
            select.getText(column, text);
            columns.push_back(select.isNull(column) ? "NULL" : text);
        }
        return columns;
    }

    int64_t deviceRows()
    {
        SQLStatement count(*database, "SELECT count(*) FROM device;");
        // Stays -1 when the query yields no row, so a failed count cannot pass for an empty table.
        int64_t rows = -1;
        if (count.next()) count.getInt64(0, rows);
        return rows;
    }
};

TEST_F(DeviceInsert, NewDeviceGetsItsRowNameAndRoom)
{
    ASSERT_TRUE(database->exec("INSERT OR IGNORE INTO room (roomId, roomType, outside) VALUES (3, 'garage', 0);"));
    auto room = std::make_shared<Room>(database, 3, HL::RoomType::fromText("garage"), false, std::weak_ptr<Area>(), true);
    TestDrivers::nextCapabilities = {Capability::temperature};
    AddDeviceRequest add{"every", room, Functionality::none, Json::Value(), ""};
    auto request = RequestCapture::request();
    const auto device = DataStorage::insertDevice(DeviceTestEnvironment::environment(), database, add, nullptr, "ch_9", "Garage sensor", request.get());
    ASSERT_TRUE(device);
    EXPECT_FALSE(request->isAnswered());
    EXPECT_EQ(row(device->id()), (std::vector<std::string>{"every", "NULL", "3", "NULL", "NULL"}));
    EXPECT_EQ(device->name(), HL::TemporaryStringView("Garage sensor"));
    EXPECT_TRUE(device->inRoom());
    // The order is part of the check: the device is added first, its sensor is reported between
    // "begin" and "end", and motion comes last.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"add " + std::to_string(device->id()), "begin",
                                                            "sensor 0 " + std::to_string(device->id()) + " true",
                                                            "end", "motion " + std::to_string(device->id()) + " in"}));

    // The same request once more with the room taken out: roomId becomes NULL, and an empty name
    // argument leaves the device unnamed.
    add.functionality = Functionality::other;
    add.room.reset();
    const auto second = DataStorage::insertDevice(DeviceTestEnvironment::environment(), database, add, nullptr, "ch_9", "", nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(row(second->id()), (std::vector<std::string>{"every", "other", "NULL", "NULL", "NULL"}));
    EXPECT_TRUE(second->name().empty());
}

TEST_F(DeviceInsert, RejectedClientDataLeavesNoRow)
{
    AddDeviceRequest add{"every", {}, Functionality::lighting, Json::Value("not an object"), ""};
    auto request = RequestCapture::request();
    EXPECT_FALSE(DataStorage::insertDevice(DeviceTestEnvironment::environment(), database, add, nullptr, "", "", request.get()));
    EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{"msg.client must be null or an object"});
    EXPECT_EQ(deviceRows(), 0);

    // The client data is made valid again, so the functionality is the only reason left to refuse.
    // With a null request the refusal has nobody to answer and must still leave no row.
    add.client = Json::Value();
    add.functionality = Functionality::invalid;
    EXPECT_FALSE(DataStorage::insertDevice(DeviceTestEnvironment::environment(), database, add, nullptr, "", "", nullptr));
    EXPECT_EQ(deviceRows(), 0);
}

} // namespace
