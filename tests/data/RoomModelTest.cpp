// The room's stored settings, its JSON and its change notifications.
#include "tests/data/RoomFixture.h"

#include "data/database/SQLStatement.h"
#include "data/datastorage.h"
#include "util/Json.h"

using Caps = CapabilitySet;

// Each case writes three raw texts and checks what a new room makes of them. "warm" is no number
// and falls back to 23.0, "ON" is not "on" and counts as off, and "false" turns magnet heat off,
// shown as null, whereas "cold" falls back to 19.0. "-500" is a number but not a usable
// temperature, and gives null instead of the fallback.
TEST_F(RoomFixture, StoredSettingsAreReadBackWithTheirFallbacks)
{
    struct Case {
        const char* desired;
        const char* power;
        const char* magnetHeat;
        Json::Value desiredJson;
        const char* powerJson;
        Json::Value magnetHeatJson;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 23.0, "off", 19.0},
        {"21.5", "on", "18.5", 21.5, "on", 18.5},
        {"warm", "ON", "false", 23.0, "off", Json::Value()},
        {"-500", "off", "cold", Json::Value(), "off", 19.0},
    };
    for (const Case& c : cases) {
        {
            // The writing room is gone and its deferred writes are flushed before the block ends,
            // so the room made below can take its values only from the database.
            auto room = makeRoom();
            room->properties().set("heatingDesired", c.desired ? c.desired : "");
            room->properties().set("heatingPower", c.power ? c.power : "");
            room->properties().set("magnetHeat", c.magnetHeat ? c.magnetHeat : "");
            database->deferredActions().flush();
        }
        const Json::Value json = makeRoom()->toJson();
        EXPECT_EQ(json["param"]["heating"]["desired"], c.desiredJson) << c.desired;
        EXPECT_EQ(json["param"]["heating"]["target"], c.desiredJson) << c.desired;
        EXPECT_EQ(json["param"]["heating"]["power"], c.powerJson) << c.power;
        EXPECT_EQ(json["param"]["triggers"]["magnetHeat"], c.magnetHeatJson) << c.magnetHeat;
    }
}

// Compares the complete text, so an added, renamed or dropped member shows up here. The comparison
// is stable because JsonCpp keeps object members sorted by name. The alias comes from the room
// type, as no name was given.
TEST_F(RoomFixture, JsonOfARoomWithoutDevices)
{
    const Json::Value json = makeRoom()->toJson();
    EXPECT_EQ(HL::toJsonText(json),
              R"({"alias":"Living Room","area":null,"client":{},"id":4,"outside":false,"param":{"heating":{)"
              R"("actuator":false,"desired":23.0,"power":"off","target":23.0,"thermostat":false},"lighting":{},)"
              R"("security":{"mode":null},"sensors":[],"shading":{},"triggers":{"magnetHeat":19.0,"motionLight":{)"
              R"("all":{"devices":{},"enabled":true,"timeout":300000},"sleep":{"devices":{},"enabled":true,)"
              R"("timeout":300000}}}},"type":"living"})");
}

// The devices join with humidity first, yet the list must follow the room's own order. One device
// supplies both temperature and openState.
TEST_F(RoomFixture, SensorsAreListedInTheirFixedOrderWithNullUntilAnswered)
{
    auto room = makeRoom();
    auto humidity = join(*room, 11, Caps{Capability::humidity});
    auto presence = join(*room, 12, Caps{Capability::presence});
    auto temperature = join(*room, 13, Caps{Capability::temperature, Capability::openState});
    // Set before initialize(), so that this device has not answered when the room reads its
    // sensors. Its two values are then null, but both sensors are still listed.
    driver(temperature).learned = false;
    room->initialize();
    const Json::Value param = room->toJson()["param"];
    EXPECT_EQ(HL::toJsonText(param["sensors"]), R"(["temperature","presence","openState","humidity"])");
    EXPECT_EQ(param["heating"]["temperature"], Json::Value());
    EXPECT_EQ(param["heating"]["humidity"], 40);
    EXPECT_EQ(param["security"]["presence"], false);
    EXPECT_EQ(param["security"]["openState"], Json::Value());
}

// Marks are gathered until the outermost scope ends. The temperature is marked twice, 20.0 and
// then 21.0: the notification carries only the last value, and the event names the property once,
// in the place of its first mark.
TEST_F(RoomFixture, MarksInsideOneScopeMakeOneNotificationAndOneEventPerProperty)
{
    auto room = makeRoom();
    {
        RoomNotifyTransaction outer(*room);
        {
            RoomNotifyTransaction inner(*room);
            room->markChanged("heating", "temperature", RoomProperty::temperature, 20.0);
            room->markChanged("security", "presence", RoomProperty::presence, true);
        }
        room->markChanged("heating", "temperature", RoomProperty::temperature, 21.0);
        // This form of markChanged takes no RoomProperty, so the change appears in the
        // notification but not in the room event.
        room->markChanged("heating", "target", 19.0);
        // The inner scope has ended by now, and still nothing may have been sent.
        EXPECT_TRUE(environment.notifications.empty());
    }
    ASSERT_EQ(environment.notifications.size(), 1u);
    const Json::Value& data = lastNotification();
    EXPECT_EQ(data["cmd"], "set");
    EXPECT_EQ(data["component"], "room");
    EXPECT_EQ(data["id"], 4);
    EXPECT_EQ(data["mode"], "home");
    EXPECT_EQ(HL::toJsonText(data["changes"]), R"({"heating":{"target":19.0,"temperature":21.0},"security":{"presence":true}})");
    ASSERT_EQ(environment.roomEvents.size(), 1u);
    EXPECT_EQ(environment.roomEvents[0], (std::vector<RoomProperty>{RoomProperty::temperature, RoomProperty::presence}));
    EXPECT_TRUE(environment.editedRooms.empty());

    room->markChanged("heating", "target", 18.0);
    ASSERT_EQ(environment.notifications.size(), 2u) << "a mark outside a scope goes out at once";
    EXPECT_EQ(environment.roomEvents.size(), 1u) << "the target has no room event";
}

// setEdited() alone is enough to send a notification. It turns the command from "set" to "edit",
// leaves changes as an empty object rather than null, and calls tellRoomEdited with the room's id.
TEST_F(RoomFixture, AnEditedRoomSendsAnEditAndTellsItsListenersEvenWithoutChanges)
{
    auto room = makeRoom();
    {
        RoomNotifyTransaction batch(*room);
        room->setEdited();
    }
    ASSERT_EQ(environment.notifications.size(), 1u);
    EXPECT_EQ(lastNotification()["cmd"], "edit");
    EXPECT_EQ(lastNotification()["changes"], Json::Value(Json::objectValue));
    EXPECT_EQ(environment.editedRooms, std::vector<int64_t>{4});
}

// The second smoke is dropped and does not move the first, which keeps its place ahead of
// temperature.
TEST_F(RoomFixture, PropertySetKeepsFirstInsertionOrderOnce)
{
    RoomPropertySet set;
    for (RoomProperty p : {RoomProperty::smoke, RoomProperty::temperature, RoomProperty::smoke, RoomProperty::heatingDesired})
        set.insert(p);
    EXPECT_EQ(std::vector<RoomProperty>(set.begin(), set.end()),
              (std::vector<RoomProperty>{RoomProperty::smoke, RoomProperty::temperature, RoomProperty::heatingDesired}));
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(RoomProperty::smoke));
}

// Two guards cover the same thermostat, and the end of the inner one must not lift the outer one.
// Meanwhile the other thermostat still gets its 20 degrees. Once both guards are gone, the next
// change reaches the ignored device again.
TEST_F(RoomFixture, IgnoredDeviceStaysIgnoredUntilTheLastGuardEnds)
{
    auto room = makeRoom();
    auto thermostat = join(*room, 21, Caps{Capability::targetTemperature});
    auto other = join(*room, 22, Caps{Capability::targetTemperature});
    room->initialize();
    {
        RoomIgnoreDeviceTransaction a(*room, *thermostat);
        {
            RoomIgnoreDeviceTransaction b(*room, *thermostat);
        }
        room->setHeatingDesired(20.0);
        EXPECT_TRUE(takeCalls(thermostat).empty());
        EXPECT_EQ(takeCalls(other), std::vector<std::string>{"setTargetTemperature 20.000000"});
    }
    room->setHeatingDesired(19.0);
    EXPECT_EQ(takeCalls(thermostat), std::vector<std::string>{"setTargetTemperature 19.000000"});
}

TEST_F(RoomFixture, LoadSkipsRowsOfTheWrongTypes)
{
    // Foreign keys are switched off so that rows can point to areas that do not exist. Rows 6 and
    // 8 are skipped for text in outside and areaId. Row 5 loads with a null type and its 5 read as
    // true, row 7 loads without an area because 99 is not among the areas passed in, and row 9
    // loads with a null type because "Living" is not a known one.
    ASSERT_TRUE(database->exec("PRAGMA foreign_keys = OFF;"
                               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (5, NULL, 5, NULL);"
                               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (6, 'Living', 'x', NULL);"
                               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (7, 'childrens', 0, 99);"
                               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (8, 'bed', 0, 'x');"
                               "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (9, 'Living', 0, NULL);"
                               "PRAGMA foreign_keys = ON;"));
    std::vector<std::string> loaded;
    for (const auto& room : Room::loadAll(database, {}, environment)) {
        const Json::Value json = room->toJson();
        loaded.push_back(HL::toJsonText(json["id"]) + " " + HL::toJsonText(json["type"]) + " " +
                         HL::toJsonText(json["outside"]) + " " + HL::toJsonText(json["area"]) + " " +
                         room->alias().toString());
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{"4 \"living\" false null Living Room", "5 null true null ",
                                                 "7 \"childrens\" false null Children's Room", "9 null false null "}));
}
