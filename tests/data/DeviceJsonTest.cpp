/*
 * Checks the JSON that a device shows, and the level and range helpers for dimmers and blinds.
 * Each test makes a device with chosen capabilities, sets the raw values on its test driver where
 * it has one, and compares what toJson or a helper returns. Capabilities decide which members
 * appear, while the driver's values decide what they hold, with null for a value that is missing
 * or out of range.
 */
#include "data/room.h"
#include "tests/data/DeviceFixture.h"

namespace {

class DeviceJson : public DeviceFixture {};

TEST_F(DeviceJson, DeviceWithoutDriver)
{
    auto device = makeDevice("HL-UNKNOWN", {}, Functionality::lighting);
    Json::Value expected;
    expected["id"] = 7;
    expected["functionality"] = "lighting";
    // Taken from the device itself, so this test fixes where the type appears and leaves its
    // content to the type's own code.
    expected["type"] = device->deviceType().json();
    expected["room"] = Json::Value();
    expected["thing"] = Json::Value();
    // Null and an empty object are different JsonCpp values, so the comparison also fixes which
    // empty members are {} or [] and which are null.
    expected["client"] = Json::Value(Json::objectValue);
    expected["lrn"] = false;
    expected["problem"] = false;
    expected["model"] = "HL-UNKNOWN";
    expected["supports"] = Json::Value(Json::arrayValue);
    expected["param"] = Json::Value(Json::objectValue);
    EXPECT_EQ(device->toJson(false), expected);

    // Passing true adds the services member and changes nothing else, so the same expected value
    // is extended and compared again.
    expected["services"] = Json::Value(Json::objectValue);
    EXPECT_EQ(device->toJson(true), expected);
}

TEST_F(DeviceJson, OtherAndNoneAreWrittenAsNull)
{
    for (Functionality functionality : {Functionality::other, Functionality::none}) {
        EXPECT_TRUE(makeDevice("x", {}, functionality)->toJson(false)["functionality"].isNull());
    }
}

// One device with many capabilities shows which members each adds to param, and that poll and
// clear go to supports instead.
TEST_F(DeviceJson, ParamFollowsTheCapabilitiesInTheirOrder)
{
    auto device = makeDevice("every", {Capability::poll, Capability::clear, Capability::powerSwitch,
                                       Capability::simpleBlind, Capability::batteryPercentage, Capability::color,
                                       Capability::thermostatMode, Capability::lockState, Capability::autoLock,
                                       Capability::siren, Capability::openState, Capability::temperature,
                                       Capability::targetTemperature, Capability::humidity,
                                       Capability::meterWattage, Capability::temperatureReceiver,
                                       Capability::fireAlarm, Capability::reserved30});
    EveryInterfaceDriver& driver = driverOf(*device);
    // Without a pollable property, "poll" would be left out of supports in spite of the
    // capability.
    driver.pollableSet.add(Property::temperature);
    driver.on = true;
    // The simple blind capability yields two members, moveState from this value and shutterState
    // from the next.
    driver.movement = SimpleBlindMoveState::stopped;
    driver.shutter = ShutterState::closed;
    // One raw percentage feeds both batteryPercentage and batteryLevel, and 16 still counts as
    // "ok".
    driver.percent = 16;
    driver.colour = {0, 0, 255, 128, 0};
    driver.lock = LockState::unlocked;
    driver.autoLockState = AutoLockState::off;
    driver.siren = SirenState::sounding;
    driver.open = true;
    driver.celsius = -500;
    // Just above the value that stands for no temperature, so it must be written as a real number.
    driver.setpoint = -499.5;
    // One above the highest possible percentage, so the member stays but holds null.
    driver.relativeHumidity = 101;
    driver.watts = 12.5;

    const Json::Value json = device->toJson(false);
    Json::Value supports(Json::arrayValue);
    supports.append("poll");
    supports.append("clear");
    EXPECT_EQ(json["supports"], supports);
    EXPECT_TRUE(json["lrn"].asBool());

    const Json::Value& param = json["param"];
    EXPECT_EQ(param["power"], Json::Value("on"));
    EXPECT_EQ(param["shutterState"], Json::Value("closed"));
    EXPECT_EQ(param["moveState"], Json::Value("stopped"));
    EXPECT_EQ(param["batteryPercentage"], Json::Value(16));
    EXPECT_EQ(param["batteryLevel"], Json::Value("ok"));
    Json::Value colour(Json::arrayValue);
    for (int component : {0, 0, 255, 128, 0}) colour.append(component);
    EXPECT_EQ(param["color"], colour);
    // No mode is set in this test; "heat" is what the test driver reports from the start, with
    // "heat" and "off" as the modes it offers.
    EXPECT_EQ(param["thermostatMode"], Json::Value("heat"));
    Json::Value modes(Json::arrayValue);
    modes.append("heat");
    modes.append("off");
    EXPECT_EQ(param["supportedThermostatModes"], modes);
    EXPECT_EQ(param["lockState"], Json::Value("unlocked"));
    EXPECT_EQ(param["autoLock"], Json::Value("off"));
    EXPECT_EQ(param["siren"], Json::Value("sounding"));
    EXPECT_EQ(param["openState"], Json::Value("open"));
    EXPECT_TRUE(param["temperature"].isNull()); // -500 is no value
    EXPECT_EQ(param["targetTemperature"], Json::Value(-499.5));
    EXPECT_TRUE(param["humidity"].isNull());
    EXPECT_EQ(param["meterWattage"], Json::Value(12.5));
    // Capabilities 7, 12 and 30 show nothing.
    EXPECT_EQ(param.getMemberNames(),
              (Json::Value::Members{"autoLock", "batteryLevel", "batteryPercentage", "color", "humidity",
                                    "lockState", "meterWattage", "moveState", "openState", "power", "shutterState",
                                    "siren", "supportedThermostatModes", "targetTemperature", "temperature",
                                    "thermostatMode"}));
}

// Before learning, the current values are unknown and read null, but what the driver can do is
// still shown: the poll entry, both thermostat modes and the configuration parameters, which stay
// an array.
TEST_F(DeviceJson, UnlearnedDriverShowsNullValuesButKeepsItsLists)
{
    auto device = makeDevice("every", {Capability::poll, Capability::powerSwitch, Capability::dimmer,
                                       Capability::thermostatMode, Capability::zwaveConfiguration});
    driverOf(*device).learned = false;
    driverOf(*device).pollableSet.add(Property::power);
    const Json::Value json = device->toJson(false);
    EXPECT_FALSE(json["lrn"].asBool());
    EXPECT_EQ(json["supports"].size(), 1u);
    const Json::Value& param = json["param"];
    EXPECT_TRUE(param["power"].isNull());
    EXPECT_TRUE(param["dimValue"].isNull());
    EXPECT_TRUE(param["thermostatMode"].isNull());
    EXPECT_EQ(param["supportedThermostatModes"].size(), 2u);
    EXPECT_TRUE(param["zwaveConfigParameters"].isArray());
}

// The capability alone is not enough: "poll" is listed only when the driver names at least one
// pollable property, and supports is then an empty array, not null.
TEST_F(DeviceJson, EmptyPollableSetAddsNoPoll)
{
    auto device = makeDevice("every", {Capability::poll});
    EXPECT_EQ(device->toJson(false)["supports"], Json::Value(Json::arrayValue));
}

TEST_F(DeviceJson, RoomIsShownWhileItExists)
{
    auto room = std::make_shared<Room>(database, 12, HL::RoomType::fromText("bath"), false, std::weak_ptr<Area>(), true);
    auto device = makeDevice("x", {}, Functionality::none, room);
    EXPECT_EQ(device->toJson(false)["room"], Json::Value(12));
    // The device does not keep its room alive, so dropping this last owner turns the member to
    // null without any call on the device.
    room.reset();
    EXPECT_TRUE(device->toJson(false)["room"].isNull());
}

// The percentage is the position within the range, rounded down, but a level above the minimum
// shows at least 1. So 1 of 255, about 0.4 percent, gives 1, and 254 of 255, about 99.6, gives 99.
// In 1..100 a raw 50 is 49 steps out of 99, which gives 49. A level outside the range, or a range
// of zero width, gives no value.
TEST_F(DeviceJson, LevelsAsPercent)
{
    auto device = makeDevice("every", {Capability::dimmer});
    EveryInterfaceDriver& driver = driverOf(*device);
    const struct {
        LevelRange range;
        int raw;
        std::optional<int> percent;
    } cases[] = {
        {{0, 255}, 0, 0},     {{0, 255}, 1, 1},     {{0, 255}, 128, 50}, {{0, 255}, 254, 99},
        {{0, 255}, 255, 100}, {{0, 255}, 256, {}},  {{0, 99}, 98, 98},   {{0, 99}, 99, 100},
        {{1, 100}, 50, 49},   {{10, 10}, 10, {}},   {{0, 100}, -1, {}},
    };
    for (const auto& c : cases) {
        driver.range = c.range;
        driver.level = c.raw;
        // The level and its range are passed as two member functions, so the pair must belong to
        // the same property.
        EXPECT_EQ(device->levelInfo(&Device::dimValue, &Device::dimmerRange), c.percent)
            << c.range.min << ".." << c.range.max << " " << c.raw;
    }
}

// A range needs both the capability and a driver that implements the matching interface. The
// "every" driver without the dimmer capability gives none, and neither does the "none" driver with
// it. Asking is valid on any device: a missing range comes back empty, as does the pollable set.
TEST_F(DeviceJson, RangesNeedTheCapabilityAndTheInterface)
{
    EXPECT_FALSE(makeDevice("every", {Capability::powerSwitch})->dimmerRange());
    EXPECT_TRUE(makeDevice("every", {Capability::dimmer})->dimmerRange());
    EXPECT_FALSE(makeDevice("none", {Capability::dimmer, Capability::blind})->dimmerRange());
    EXPECT_FALSE(makeDevice("none", {Capability::blind})->blindRange());
    EXPECT_FALSE(makeDevice("x")->blindRange());
    EXPECT_TRUE(makeDevice("x")->pollable().empty());
}

} // namespace
