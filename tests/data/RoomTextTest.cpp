// The change notification of a room is written as text straight from the room; the tree form
// stays for the requests. Both must be the same text.
#include <cmath>
#include <limits>

#include "data/database/Transaction.h"
#include "tests/data/RoomFixture.h"
#include "vesk/VeskEvent.h"
#include "vesk/VeskRoomEvent.h"

namespace {

using Caps = CapabilitySet;

class RoomText : public RoomFixture {
protected:
    // Every sensor kind, a heater, a thermostat and a light, their values as the case sets them.
    void joinEveryKind(Room& room)
    {
        join(room, 11, Caps{Capability::temperature});
        join(room, 12, Caps{Capability::presence});
        join(room, 13, Caps{Capability::openState});
        join(room, 14, Caps{Capability::smoke});
        join(room, 15, Caps{Capability::waterLeakage});
        join(room, 16, Caps{Capability::illuminance});
        join(room, 17, Caps{Capability::humidity});
        join(room, 18, Caps{Capability::powerSwitch}, Functionality::heating);
        join(room, 19, Caps{Capability::targetTemperature}, Functionality::heating);
        join(room, 20, Caps{Capability::powerSwitch}, Functionality::lighting);
    }

    void report(Room& room, RoomSensorKind kind, int64_t id)
    {
        room.sensorChanged(kind, devices.at(static_cast<std::size_t>(id - 11)).get(), false);
    }
};

TEST_F(RoomText, TheTextIsTheTreesText)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double celsius;
        double lux;
        int humidity;
        bool present;
    };
    const Case cases[] = {
        {"values", 21.5, 300.25, 45, true},
        {"whole numbers", 20, 0, 0, false},
        {"no values", -500, -500, -1, false},
        {"NaN", nan, nan, 100, true},
        {"infinite", inf, -inf, 101, false},
    };
    auto empty = makeRoom(5);
    EXPECT_EQ(empty->toJsonText(), HL::toJsonText(empty->toJson()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices.clear();
        auto room = makeRoom();
        room->clientData().setText("name", "Küche \"1\"\\\n\x02");
        joinEveryKind(*room);
        room->initialize();
        for (const auto& device : devices) {
            driver(device).celsius = c.celsius;
            driver(device).lux = c.lux;
            driver(device).relativeHumidity = c.humidity;
            driver(device).present = c.present;
            driver(device).open = c.present;
            driver(device).smokeDetected = c.present;
            driver(device).leaking = !c.present;
        }
        for (RoomSensorKind kind : {RoomSensorKind::temperature, RoomSensorKind::illuminance,
                                    RoomSensorKind::humidity, RoomSensorKind::presence, RoomSensorKind::openState,
                                    RoomSensorKind::smoke, RoomSensorKind::waterLeakage}) {
            for (int64_t id = 11; id <= 17; ++id) report(*room, kind, id);
        }
        room->setHeatingDesired(c.celsius);
        EXPECT_EQ(room->toJsonText(), HL::toJsonText(room->toJson()));
        Json::Value trigger;
        trigger["sleep"]["enabled"] = false;
        trigger["sleep"]["timeout"] = Json::Value();
        trigger["sleep"]["devices"]["20"] = "on";
        Transaction transaction(*database);
        ASSERT_TRUE(room->motionLight().applyEdit(trigger, transaction, nullptr));
        ASSERT_TRUE(transaction.commit());
        EXPECT_EQ(room->toJsonText(), HL::toJsonText(room->toJson()));
    }
}

// A change reaches the app and the bus as the notification built of the room's tree and of
// the changed values.
TEST_F(RoomText, AChangeBroadcastsTheNotificationOfTheTree)
{
    auto room = makeRoom();
    auto sensor = join(*room, 11, Caps{Capability::temperature});
    room->initialize();
    driver(sensor).celsius = 19.25;
    room->sensorChanged(RoomSensorKind::temperature, sensor.get(), false);

    Json::Value param = room->toJson();
    Json::Value changes;
    changes["heating"]["temperature"] = 19.25;
    changes["heating"]["power"] = "on"; // the room's heating follows its new temperature
    const Notify tree = Notify::editedWithChanges(false, Component::room, 4, "home", param, changes);
    ASSERT_FALSE(environment.notificationTexts.empty());
    EXPECT_EQ(environment.notificationTexts.back(), HL::toJsonText(tree.data()));
}

// A room's events on the bus are written as text: the message of the tree, with its own fresh
// "ctime" and "uid", written as the tree writer writes it.
TEST(RoomEventText, TheTextIsTheTreesMessage)
{
    Json::Value unit(Json::objectValue);
    unit["unit"] = "C";
    Json::Value alarm(Json::objectValue);
    alarm["event"] = "smoke \"kitchen\"";
    alarm["status"] = "activ";
    struct Case {
        const char* serv;
        const char* type;
        const char* valType;
        Json::Value val;
        Json::Value props;
        Json::Value corid;
    };
    const Case cases[] = {
        {"sensor_temp", "evt.sensor.report", "float", 21.5, unit, ""},
        {"sensor_lumin", "evt.sensor.report", "float", 0.1 + 0.2,
         Json::Value(Json::objectValue), "c-1"},
        {"sensor_presence", "evt.presence.report", "bool", true, Json::Value(Json::objectValue), Json::Value()},
        {"alarm_fire", "evt.alarm.report", "str_map", alarm, Json::Value(Json::objectValue), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serv);
        const std::string text =
            VeskEvent::text(c.serv, c.type, c.valType, HL::toJsonText(c.val), HL::toJsonText(c.props), c.corid);
        Json::Value written;
        ASSERT_TRUE(HL::parseJson(text, written));
        EXPECT_EQ(HL::toJsonText(written), text);
        Json::Value tree = VeskEvent::make(c.serv, c.type, c.valType, c.val, c.props, c.corid);
        for (const char* fresh : {"ctime", "uid"}) {
            EXPECT_EQ(written[fresh].isString(), tree[fresh].isString());
            EXPECT_EQ(written[fresh].asString().size(), tree[fresh].asString().size());
            written[fresh] = tree[fresh];
        }
        EXPECT_EQ(HL::toJsonText(written), HL::toJsonText(tree));
    }
}

// A room's sensor value goes out with texts written from the number and the unit: they are
// the texts of the trees that an answer to a report request carries.
TEST(RoomEventText, SensorTextsAreTheTreesTexts)
{
    const double values[] = {21.5, -3.25, 0.1 + 0.2, 19.0, 1e21, -0.0, std::numeric_limits<double>::quiet_NaN()};
    for (const char* unit : {"C", "lux", "%", "", "quote \" and \\"}) {
        for (const double value : values) {
            SCOPED_TRACE(std::string(unit) + " " + std::to_string(value));
            Json::Value props(Json::objectValue);
            if (*unit) props["unit"] = unit;
            const VeskRoomEvent::FloatSensorTexts texts = VeskRoomEvent::floatSensorTexts(value, unit);
            EXPECT_EQ(texts.val, HL::toJsonText(Json::Value(value)));
            EXPECT_EQ(texts.props, HL::toJsonText(props));
        }
    }
}

} // namespace
