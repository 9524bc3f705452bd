/*
 * Checks what a device writes to its own table row and what name it takes from its client data.
 * Row 7 is inserted before each test, and a device object then works on the same database. The row
 * is read back with plain SQL, so the checks do not rely on the device's own view of what it
 * stored.
 */
#include "data/SQLStatement.h"
#include "data/room.h"
#include "tests/data/device_fixture.h"

namespace {

class DeviceRow : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        ASSERT_TRUE(database->exec("INSERT INTO device (deviceId, model) VALUES (7, 'every');"));
    }

    // The funct column of row 7: its text, "NULL", or "gone" when the row is.
    std::string storedFunctionality()
    {
        SQLStatement row(*database, "SELECT funct FROM device WHERE deviceId = 7;");
        // A deleted row and a NULL column give different words, so the delete test cannot pass on
        // a column that was merely cleared.
        if (!row.next()) return "gone";
        if (row.isNull(0)) return "NULL";
        std::string text;
        row.getText(0, text);
        return text;
    }
};

TEST_F(DeviceRow, FunctionalityIsStoredByNameAndNoneAsNull)
{
    auto device = makeDevice("every");
    // The order matters: both refused values expect "other" because that is what the case before
    // them stored, which shows that a refusal leaves the column untouched.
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

TEST_F(DeviceRow, DeleteRemovesTheRowAndUnlinksTheDevice)
{
    auto room = std::make_shared<Room>(database, 2, HL::RoomType::fromText("office"), false, std::weak_ptr<Area>(),
                                       true);
    auto device = makeDevice("every", {}, Functionality::none, room);
    device->attachToThing();
    ASSERT_TRUE(device->inRoom());
    auto request = RequestCapture::request();
    EXPECT_TRUE(device->deleteFromDatabase(request.get()));
    // A successful delete leaves the request open, so answering it is up to the caller.
    EXPECT_FALSE(request->isAnswered());
    EXPECT_EQ(storedFunctionality(), "gone");
    EXPECT_FALSE(device->inRoom());
    // The whole list is compared: one removal, and no "add" entry from attachToThing() above.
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
    // The update accepts a number as the name, but name() then reads as empty instead of "5".
    client["name"] = 5;
    ASSERT_TRUE(device->clientData().update(client, nullptr));
    EXPECT_TRUE(device->name().empty());
}

} // namespace
