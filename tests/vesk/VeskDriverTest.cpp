// The Vesk driver against a fake bus: configuration from a thing's services, the report road,
// the stored state and the commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "callback/CallbackHandler.h"
#include "callback/CallbackService.h"
#include "data/database/StoredProperties.h"
#include "data/database.h"
#include "data/device.h"
#include "migration/SchemaMigration.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "thing/VeskThing.h"
#include "util/Json.h"
#include "util/Paths.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskDriverEnvironment.h"

namespace {

using nlohmann::json;
using P = Property;

// Runs a real thing, device and driver over an in-memory database, with this fake standing in for
// the bus. Reports enter through deliver(), which calls the registered listeners with topic, text
// and parsed message; what the driver then does is read from its getters, the stored properties
// and the lists recorded here. Commands take the other way and end up in the published list. The
// fixture's make() builds a fresh driver for given services, and restart() builds a second one
// from what the first stored. A test must call make() before deliver() or restart().
class FakeBus : public VeskDriverEnvironment {
public:
    // Every message reaches the driver, also those of other addresses: it must pick its own.
    CallbackPromise listen(std::vector<std::string> addresses, VeskHandler::EventListener listener) override
    {
        // Replaces the previous list, so a driver that listens to no address leaves it empty; the
        // test of a thing that is gone relies on that.
        listened = std::move(addresses);
        return listeners.add(listener);
    }

    bool publish(HL::TemporaryStringView topic, VeskMessage message) override
    {
        // The message is turned into its wire text and parsed again, so tests compare what would
        // really be sent, the "src" member included. Text that is no JSON would throw here.
        json text = json::parse(message.toText("tessarin"));
        published.push_back({topic.toString(), text});
        // Publishing succeeds every time, so a command that returns false in a test was refused by
        // the driver itself.
        return true;
    }

    // The time stamp is reported whenever a delivery falls into a new second of the wall
    // clock: the report lists compared here are those of the values delivered.
    void onDeviceReport(Device&, Property property) override
    {
        if (property != Property::timestamp) reports.push_back(property);
    }

    void forwardToClients(const Device&, const VeskService& service, HL::TemporaryStringView) override
    {
        forwarded.push_back(service.name().toString());
    }

    struct Published {
        std::string topic;
        json message;
    };

    CallbackHandler<void(HL::StringView, HL::StringView, const VeskMessage&)> listeners;
    std::vector<std::string> listened;
    // Grows with every command, also across several make() calls; tests clear it before counting
    // anew.
    std::vector<Published> published;
    // Emptied by deliver() before each message, so after a delivery it holds the reports of that
    // message alone.
    std::vector<Property> reports;
    std::vector<std::string> forwarded;
};

std::string addressOf(const std::string& name)
{
    return "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:5_0";
}

// A service that is disabled or sits in another group than "ch_1" is expected to add nothing to
// the device.
json service(const std::string& name, json props = json::object(), std::vector<std::string> interfaces = {},
             bool enabled = true, const char* group = "ch_1")
{
    json list = json::array();
    for (const std::string& type : interfaces) list.push_back({{"msg_t", type}});
    return {{"name", name}, {"address", addressOf(name)}, {"groups", {group}}, {"enabled", enabled},
            {"props", props}, {"interfaces", list}};
}

class VeskDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        // The environment is reached through static calls and outlives a single test, so it is
        // reset first; the alarm test compares its whole record.
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        database = std::make_shared<Database>(":memory:", &callbacks);
        // The order counts: the opening script and the migration come before the insert, which
        // needs the device table.
        ASSERT_TRUE(database->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(Migration::migrate(*database));
        // The stored properties of device 7 need its row.
        ASSERT_TRUE(database->exec("INSERT INTO device (deviceId, model) VALUES (7, 'vesk');"));
    }

    // A thing with the services, a device of its group "ch_1" and the device's driver.
    VeskDriver& make(json services, const char* adapter = "zwave-ad", const char* productHash = "zw_1_1_1",
                     bool isNew = false)
    {
        // The old driver was made from a reference to the old device, so it goes before that
        // device is replaced.
        driver.reset();
        // The parts of an inclusion report that matter here: the adapter and product hash select
        // product quirks, the services give the capabilities.
        const json report = {{"serv", adapter},
                             {"val", {{"address", "5"}, {"product_hash", productHash}, {"services", services}}}};
        thing = std::make_shared<VeskThing>(1, "", "topic", ThingAddress(adapter, "5"), std::weak_ptr<Room>(), database,
                                            report, TimeStamp{}, TimeStamp{});
        // Id 7 is the row inserted by SetUp(), and "ch_1" is the default group of service(), so
        // services made without a group belong to this device.
        device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk", Functionality::none, std::weak_ptr<Room>(), thing,
                                          "ch_1", false);
        // start() is not called here, only in restart(). With isNew set, the polls of a new device
        // are already sent by the time this returns.
        driver = VeskDriver::create(*device, device->storedProperties(), isNew, bus);
        return *driver;
    }

    // A driver of the same device made again from what the first one stored.
    VeskDriver& restart()
    {
        // Pending database work is run first, so that the second device finds the values the first
        // driver stored.
        database->deferredActions().flush();
        driver.reset();
        // Same id, thing and group as before: what the new driver knows of earlier reports can
        // come from the stored properties alone.
        device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk", Functionality::none, std::weak_ptr<Room>(), thing,
                                          "ch_1", false);
        driver = VeskDriver::create(*device, device->storedProperties(), false, bus);
        driver->start();
        return *driver;
    }

    // Sends a report under the topic of the named service. The message is taken by value because
    // "serv" and, if absent, "val_t" are filled in here.
    void deliver(const std::string& serviceName, json message)
    {
        message["serv"] = serviceName;
        if (!message.contains("val_t")) message["val_t"] = "object";
        // The text and the topic are kept in locals because the views passed to the listeners
        // point into them.
        const std::string text = message.dump();
        const VeskMessage parsed = VeskMessage::parse(text);
        const std::string topic = "pt:j1/mt:evt" + addressOf(serviceName);
        bus.reports.clear();
        bus.listeners(HL::StringView(topic), HL::StringView(text), parsed);
    }

    std::vector<Capability> capabilities() const
    {
        // Copied into a vector so that gtest can compare and print it; the order of the
        // capabilities is part of the comparison.
        return {driver->capabilities().begin(), driver->capabilities().end()};
    }

    // Members are destroyed from the last to the first: the driver goes before its device, thing
    // and bus, and the callbacks go last. Keep this order when adding members.
    CallbackService callbacks;
    std::shared_ptr<Database> database;
    FakeBus bus;
    std::shared_ptr<VeskThing> thing;
    std::shared_ptr<Device> device;
    std::shared_ptr<VeskDriver> driver;
};

using C = Capability;

TEST_F(VeskDriverTest, CapabilitiesFollowTheServicesOfTheGroupAndTheProductQuirks)
{
    struct Case {
        json services;
        const char* adapter;
        const char* product;
        std::vector<Capability> capabilities;
        DeviceType defaultType;
    };
    // Pairs of cases show what a quirk hangs on: zw_345_3_2 turns the two switches into blinds
    // under zwave-ad, but a level switch with that hash under zigbee remains a light. Units match
    // in either case ("w", "KWH"), while a disabled sensor_temp and a switch in ch_2 add nothing.
    // clear and poll are there even without a service.
    const Case cases[] = {
        {{service("out_lvl_switch"), service("out_bin_switch")}, "zwave-ad", "x", {C::clear, C::poll, C::powerSwitch, C::dimmer}, DeviceType::light},
        {{service("out_lvl_switch"), service("out_bin_switch")}, "zwave-ad", "zw_345_3_2", {C::clear, C::poll, C::simpleBlind, C::blind}, DeviceType::blinds},
        {{service("out_lvl_switch")}, "zigbee", "zw_345_3_2", {C::clear, C::poll, C::powerSwitch, C::dimmer}, DeviceType::light},
        {{service("battery"), service("thermostat", {{"sup_modes", {"heat", "off"}}})}, "zwave-ad", "x",
         {C::clear, C::poll, C::batteryLevel, C::batteryPercentage, C::targetTemperature, C::thermostatMode}, DeviceType::thermostat},
        {{service("alarm_fire", {{"sup_events", {"smoke"}}})}, "zwave-ad", "x", {C::clear, C::poll, C::alarms, C::smoke, C::fireAlarm}, DeviceType::fireDetector},
        {{service("alarm_heat", {{"sup_events", {"TEMP_RISE"}}})}, "zwave-ad", "x", {C::clear, C::poll, C::alarms, C::fireAlarm}, DeviceType::heatDetector},
        {{service("meter_elec", {{"sup_units", {"w", "KWH"}}}), service("sensor_temp", json::object(), {}, false)},
         "zwave-ad", "x", {C::clear, C::poll, C::wattage, C::energy}, DeviceType::meter},
        {{service("sensor_temp"), service("sensor_humid", {{"sup_units", {"%"}}})}, "zigbee",
         "zb - Brun Holding - Power Control Unit", {C::clear, C::poll, C::humidity}, DeviceType::sensor},
        {{service("out_bin_switch", json::object(), {}, true, "ch_2")}, "zwave-ad", "x", {C::clear, C::poll}, DeviceType::none},
        {{service("dev_sys", json::object(), {"cmd.config.get_report"}), service("door_lock")}, "zwave-ad", "zw_560_3_1",
         {C::clear, C::poll, C::zwaveConfiguration, C::autoLock, C::lockState, C::openState}, DeviceType::doorLock},
    };
    for (const Case& c : cases) {
        make(c.services, c.adapter, c.product);
        EXPECT_EQ(capabilities(), c.capabilities) << c.services.dump();
        EXPECT_EQ(driver->deviceType().defaultType, c.defaultType) << c.services.dump();
    }
    // The auto-lock product gets a parameter 1 without a value.
    ASSERT_EQ(driver->configParameters().size(), 1u);
    EXPECT_EQ(driver->configParameters()[0].parameter, 1);
    EXPECT_EQ(driver->configParameters()[0].size, 0);
}

TEST_F(VeskDriverTest, LevelRangeReadsIntegersAndWholeTexts)
{
    // A bound may be an integer or a text that is a whole number, so 1 and "99" give 1 to 99. A
    // minimum of 10 above a maximum of 5 falls back to 0 to 100, as do the fraction 99.5, the text
    // "12a" and 4294967296, which does not fit 32 bits.
    const std::pair<json, LevelRange> cases[] = {
        {{{"min_lvl", 1}, {"max_lvl", "99"}}, {1, 99}},
        {{{"min_lvl", 10}, {"max_lvl", 5}}, {0, 100}},
        {{{"max_lvl", 99.5}}, {0, 100}},
        {{{"min_lvl", "12a"}, {"max_lvl", 4294967296}}, {0, 100}},
    };
    for (const auto& [props, range] : cases) {
        make({service("out_lvl_switch", props)});
        EXPECT_EQ(driver->levelRange().min, range.min) << props.dump();
        EXPECT_EQ(driver->levelRange().max, range.max) << props.dump();
    }
    make({service("out_lvl_switch")}, "zigbee");
    // Without props the upper bound depends on the adapter: 254 for zigbee, 100 for zwave-ad.
    EXPECT_EQ(driver->levelRange().max, 254);
}

TEST_F(VeskDriverTest, AThingThatIsGoneLeavesTheDeviceWithoutServices)
{
    make({service("out_bin_switch")});
    ASSERT_EQ(driver->services().size(), 1u);
    EXPECT_EQ(bus.listened, std::vector<std::string>{addressOf("out_bin_switch")});
    // A null thing means it no longer exists; the driver must drop its services, its addresses and
    // what it could poll, and must not fail.
    driver->configure(nullptr);
    EXPECT_TRUE(driver->services().empty());
    EXPECT_TRUE(bus.listened.empty());
    EXPECT_TRUE(driver->pollable().empty());
    // The fake bus still hands the report over, so the driver itself has to turn it away.
    deliver("out_bin_switch", {{"type", "evt.binary.report"}, {"val_t", "bool"}, {"val", true}});
    EXPECT_FALSE(driver->isOn());
}

TEST_F(VeskDriverTest, ReportsOfOtherTopicsAndServicesAreIgnored)
{
    make({service("out_bin_switch")});
    // The body names the driver's own service, so the topic alone can be the reason for ignoring
    // it.
    const std::string text = R"({"serv":"out_bin_switch","type":"evt.binary.report","val_t":"bool","val":true})";
    const VeskMessage message = VeskMessage::parse(text);
    // An adapter topic, one cut off in the middle of "rt:dev", and the address of another service.
    // The listeners are called directly because deliver() would build a matching topic.
    for (const std::string& topic : {std::string("pt:j1/mt:evt/rt:ad/rn:gateway/ad:1"), std::string("pt:j1/mt:evt/rt:de"),
                                    "pt:j1/mt:evt" + addressOf("out_lvl_switch")}) {
        bus.listeners(HL::StringView(topic), HL::StringView(text), message);
    }
    EXPECT_FALSE(driver->isOn());
    EXPECT_TRUE(bus.forwarded.empty());
}

TEST_F(VeskDriverTest, LevelZeroSwitchesOffAndKeepsTheLevel)
{
    make({service("out_lvl_switch")});
    deliver("out_lvl_switch", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", 40}});
    EXPECT_TRUE(driver->isOn());
    EXPECT_EQ(driver->dimLevel(), 40);
    // Level 0 is read as off. The level of 40 stays, and power is therefore the only property
    // reported.
    deliver("out_lvl_switch", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", 0}});
    EXPECT_FALSE(driver->isOn());
    EXPECT_EQ(driver->dimLevel(), 40);
    EXPECT_EQ(bus.reports, std::vector<Property>{P::power});
    // A second 0 changes nothing, and deliver() has emptied the list, so no report may appear.
    deliver("out_lvl_switch", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", 0}});
    EXPECT_TRUE(bus.reports.empty());
}

TEST_F(VeskDriverTest, BatteryLevelFollowsPercentageAndAlarms)
{
    make({service("battery")});
    auto level = [&](int percent) { deliver("battery", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", percent}}); };
    auto alarm = [&](const char* status) {
        deliver("battery", {{"type", "evt.alarm.report"}, {"val_t", "str_map"},
                            {"val", {{"event", "low_battery"}, {"status", status}}}});
    };
    level(20);
    EXPECT_EQ(driver->batteryLevel(), BatteryLevel::ok);
    // 10 counts as low where 20 was still ok. The percentage is reported before the level that
    // follows from it.
    level(10);
    // The time stamp may follow, when the report came in a new second.
    ASSERT_GE(bus.reports.size(), 2u);
    EXPECT_EQ(bus.reports[0], P::batteryPercentage);
    EXPECT_EQ(bus.reports[1], P::batteryLevel);
    // 12 leaves the level low, so the percentage is reported without a batteryLevel.
    level(12);
    EXPECT_EQ(bus.reports.front(), P::batteryPercentage);
    EXPECT_EQ(std::count(bus.reports.begin(), bus.reports.end(), P::batteryLevel), 0);
    // Both lie outside 0 to 100 and must leave the 12 in place.
    level(101);
    level(-5);
    EXPECT_EQ(driver->batteryPercentage(), 12);

    level(80);
    // An alarm sets the level to low and makes the percentage unknown, which reads as -1. The
    // status is accepted in capitals too.
    alarm("ACTIV");
    EXPECT_EQ(driver->batteryLevel(), BatteryLevel::low);
    EXPECT_EQ(driver->batteryPercentage(), -1);
    // After the alarm 40 is not enough to lift the low level, but 60 is.
    level(40);
    EXPECT_EQ(driver->batteryLevel(), BatteryLevel::low);
    level(60);
    EXPECT_EQ(driver->batteryLevel(), BatteryLevel::ok);
}

TEST_F(VeskDriverTest, SetpointsTakeOnlyWholeFiniteHeatTemperatures)
{
    make({service("thermostat")});
    // The order matters, since one driver takes all the cases: the first sets 21.5, each unusable
    // one must leave it there, and the final 19 shows that good values are still taken. Type and
    // unit match in either case, Fahrenheit is not converted, and "1e999" is too large for a
    // double.
    const std::pair<json, double> cases[] = {
        {{{"type", "HEAT"}, {"unit", "c"}, {"temp", "21.5"}}, 21.5},
        {{{"type", "heat"}, {"unit", "F"}, {"temp", "70"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "21.5x"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", ""}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "nan"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "inf"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "-infinity"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "1e999"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}}, 21.5},
        {{{"type", "heat"}, {"unit", "C"}, {"temp", "19"}}, 19.0},
    };
    for (const auto& [value, expected] : cases) {
        deliver("thermostat", {{"type", "evt.setpoint.report"}, {"val_t", "str_map"}, {"val", value}});
        EXPECT_EQ(driver->targetTemperature(), expected) << value.dump();
    }
    // A stored value that is no finite number loads as unknown.
    device->storedProperties()->set("targetTemperature", "nan");
    // -10000.0 is the value that stands for an unknown temperature.
    EXPECT_EQ(restart().targetTemperature(), -10000.0);
}

TEST_F(VeskDriverTest, BarrierLockAndColourReports)
{
    make({service("barrier_ctrl"), service("door_lock"), service("color_ctrl", {{"sup_components", {"red"}}})});
    // A stopped barrier is somewhere in between: it counts as open, while its shutter state is not
    // known.
    deliver("barrier_ctrl", {{"type", "evt.state.report"}, {"val_t", "string"}, {"val", "stopped"}});
    EXPECT_EQ(driver->shutterState(), ShutterState::notKnown);
    EXPECT_EQ(driver->moveState(), SimpleBlindMoveState::stopped);
    EXPECT_TRUE(driver->isOpen());
    deliver("barrier_ctrl", {{"type", "evt.state.report"}, {"val_t", "string"}, {"val", "Open"}});
    EXPECT_EQ(driver->moveState(), SimpleBlindMoveState::stopped);
    deliver("barrier_ctrl", {{"type", "evt.state.report"}, {"val_t", "string"}, {"val", "closed"}});
    EXPECT_FALSE(driver->isOpen());

    // No door_is_closed in this report, so the open state keeps what the barrier's "closed" left.
    deliver("door_lock", {{"type", "evt.lock.report"}, {"val_t", "bool_map"}, {"val", {{"is_secured", true}}}});
    EXPECT_EQ(driver->lockState(), LockState::locked);
    EXPECT_FALSE(driver->isOpen());

    // Components are cut to one byte: 300 becomes 300 - 256 = 44 and -1 becomes 255. "level" is no
    // colour component and is passed over.
    deliver("color_ctrl", {{"type", "evt.color.report"}, {"val_t", "int_map"}, {"val", {{"red", 300}, {"blue", -1}, {"level", 5}}}});
    EXPECT_EQ(driver->color(), (ColorState{0, 0, 44, 0, 255}));
}

TEST_F(VeskDriverTest, ConfigurationReportsMergeParametersAndSetAutoLock)
{
    make({service("dev_sys", json::object(), {"cmd.config.get_report", "cmd.config.set"}), service("door_lock")},
         "zwave-ad", "zw_883_3_1");
    // Each entry reads "value;size" under the parameter's number. Refused are the number 256,
    // "1a", the size 8, the trailing "1x", a missing size, the value "x" and 2147483648, one more
    // than a signed 32-bit integer holds.
    const json entries = {{"3", "10;1"}, {"1", "0;1"}, {"007", "-5;2"}, {"12", "99;0"}, {"256", "1;1"}, {"1a", "1;1"},
                          {"4", "1;8"}, {"5", "1;1x"}, {"6", "1"}, {"8", "x;1"}, {"9", "2147483648;4"}};
    deliver("dev_sys", {{"type", "evt.config.report"}, {"val_t", "str_map"}, {"val", entries}});
    std::vector<std::tuple<int, int, int>> list;
    for (const VeskZwaveParameter& p : driver->configParameters()) list.emplace_back(p.parameter, p.value, p.size);
    // Sorted by number, not by text: "007" becomes 7 and stands before 12. An entry of size 0 is
    // kept, but without its value, so "99;0" gives 0.
    EXPECT_EQ(list, (std::vector<std::tuple<int, int, int>>{{1, 0, 1}, {3, 10, 1}, {7, -5, 2}, {12, 0, 0}}));
    EXPECT_EQ(driver->autoLock(), AutoLockState::off);
    EXPECT_NE(std::find(bus.reports.begin(), bus.reports.end(), P::zwaveConfigParameters), bus.reports.end());
    // The same report settles the auto-lock state, so one delivery reports both properties.
    EXPECT_NE(std::find(bus.reports.begin(), bus.reports.end(), P::autoLock), bus.reports.end());
    // Configuration reports are evaluated and also passed on raw to the clients.
    EXPECT_EQ(bus.forwarded.back(), "dev_sys");

    // The same entries merge into the same list, so the parameters are not reported again.
    deliver("dev_sys", {{"type", "evt.config.report"}, {"val_t", "str_map"}, {"val", entries}});
    EXPECT_EQ(std::count(bus.reports.begin(), bus.reports.end(), P::zwaveConfigParameters), 0);

    // The stored list comes back sorted after a restart.
    EXPECT_EQ(restart().configParameters().size(), 4u);
}

// The device's text, written without a tree, before its first report (no time stamp) and
// after reports of its alarms, configuration and switch.
TEST_F(VeskDriverTest, TheDeviceTextIsTheTreesText)
{
    // The services are chosen so that the text has alarms, configuration parameters, thermostat
    // modes and a water heater to write.
    make({service("out_bin_switch"), service("alarm_fire", {{"sup_events", {"smoke"}}}),
          service("dev_sys", json::object(), {"cmd.config.get_report", "cmd.config.set"}),
          service("thermostat", {{"sup_modes", {"heat", "off"}}}), service("water_heater")});
    // Two separate ways of writing have to give the same text, with and without the services. A
    // member added to one must be added to the other, in the same place.
    const auto expectTreesText = [&] {
        for (bool withServices : {false, true})
            EXPECT_EQ(device->toJsonText(withServices, {}).json, HL::toJsonText(device->toJson(withServices)));
    };
    // Run before any report as well, so that unknown values are compared too.
    expectTreesText();
    deliver("alarm_fire", {{"type", "evt.alarm.report"}, {"val_t", "str_map"},
                           {"val", {{"event", "smoke"}, {"status", "activ"}}}});
    deliver("dev_sys", {{"type", "evt.config.report"}, {"val_t", "str_map"}, {"val", {{"3", "10;1"}}}});
    deliver("out_bin_switch", {{"type", "evt.binary.report"}, {"val_t", "bool"}, {"val", true}});
    deliver("thermostat", {{"type", "evt.mode.report"}, {"val_t", "string"}, {"val", "heat"}});
    expectTreesText();
}

TEST_F(VeskDriverTest, AlarmReportsKeepTheActiveEvents)
{
    make({service("alarm_fire", {{"sup_events", {"smoke"}}}), service("alarm_water")});
    // Status texts are passed through as given: "activ" in either case raises an event, "deactiv"
    // and "idle" both end it.
    auto alarm = [&](const char* serviceName, const char* event, const char* status) {
        deliver(serviceName, {{"type", "evt.alarm.report"}, {"val_t", "str_map"},
                              {"val", {{"event", event}, {"status", status}}}});
    };
    alarm("alarm_fire", "smoke", "activ");
    EXPECT_TRUE(driver->smoke());
    // smoke_test is kept as an active event of its own beside smoke, which is why "fire" holds two
    // entries below.
    alarm("alarm_fire", "smoke_test", "ACTIV");
    EXPECT_TRUE(driver->smoke());
    // alarm_water declares no sup_events, yet its reported event is kept and sets the leakage
    // flag.
    alarm("alarm_water", "leak", "activ");
    EXPECT_TRUE(driver->waterLeakage());
    Json::Value supported, active;
    driver->alarmState().toJson(supported, active);
    EXPECT_EQ(active["fire"].size(), 2u);
    EXPECT_EQ(active["water"][0], "leak");

    alarm("alarm_fire", "smoke", "deactiv");
    alarm("alarm_fire", "smoke_test", "deactiv");
    alarm("alarm_water", "leak", "idle");
    driver->alarmState().toJson(supported, active);
    // Once their last events end, the kinds "fire" and "water" are gone, which leaves an empty
    // object, not empty lists.
    EXPECT_EQ(active, Json::Value(Json::objectValue));
    EXPECT_FALSE(driver->smoke());
    // Every event, a test or a repeat too, goes on to the alarm channel; an unreadable one does not.
    alarm("alarm_fire", "smoke", "deactiv");
    // Without a status the event cannot be read.
    deliver("alarm_fire", {{"type", "evt.alarm.report"}, {"val_t", "str_map"}, {"val", {{"event", "smoke"}}}});
    // Seven entries for eight deliveries, in the order they came; both "deactiv" and "idle" are
    // recorded as idle.
    EXPECT_EQ(DeviceTestEnvironment::record().alarms,
              (std::vector<std::string>{"7 alarm_fire smoke active", "7 alarm_fire smoke_test active",
                                        "7 alarm_water leak active", "7 alarm_fire smoke idle",
                                        "7 alarm_fire smoke_test idle", "7 alarm_water leak idle",
                                        "7 alarm_fire smoke idle"}));
}

TEST_F(VeskDriverTest, StoredStateComesBackInItsFormats)
{
    make({service("out_lvl_switch"), service("sensor_temp"), service("color_ctrl", {{"sup_components", {"red"}}}),
          service("battery"), service("thermostat", {{"sup_modes", {"heat", "off"}}}),
          service("alarm_fire", {{"sup_events", {"smoke"}}})});
    // The level report also switches the power on, so two properties are stored from it.
    deliver("out_lvl_switch", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", 40}});
    deliver("sensor_temp", {{"type", "evt.sensor.report"}, {"val_t", "float"}, {"val", 21.5}, {"props", {{"unit", "C"}}}});
    deliver("color_ctrl", {{"type", "evt.color.report"}, {"val_t", "int_map"}, {"val", {{"red", 255}, {"green", 128}}}});
    deliver("battery", {{"type", "evt.lvl.report"}, {"val_t", "int"}, {"val", 80}});
    // Comes after the 80 on purpose: the alarm sets the level to low and makes that percentage
    // unknown.
    deliver("battery", {{"type", "evt.alarm.report"}, {"val_t", "str_map"}, {"val", {{"event", "low_battery"}, {"status", "activ"}}}});
    deliver("thermostat", {{"type", "evt.mode.report"}, {"val_t", "string"}, {"val", "off"}});
    deliver("alarm_fire", {{"type", "evt.alarm.report"}, {"val_t", "str_map"}, {"val", {{"event", "smoke"}, {"status", "activ"}}}});

    StoredProperties& stored = *device->storedProperties();
    EXPECT_EQ(stored.get("multilevelSwitchLevel"), "40");
    EXPECT_EQ(stored.get("temperature"), "21.5");
    EXPECT_EQ(stored.get("power"), "true");
    EXPECT_EQ(stored.get("batteryLevel"), "low");
    EXPECT_EQ(stored.get("batteryPercentage"), ""); // unknown after the alarm: removed
    EXPECT_EQ(stored.get("thermostatMode"), "off"); // stored, though the thermostat's pollable set never restores it
    EXPECT_EQ(stored.get("alarms"), R"({"fire":["smoke"]})");
    std::vector<uint8_t> color;
    // The colour is stored as bytes, not text, and needs its own getter; red is the third byte and
    // green the fourth.
    ASSERT_TRUE(stored.getBlob("color", color));
    EXPECT_EQ(color, (std::vector<uint8_t>{0, 0, 255, 128, 0}));

    // The getters from here on are those of a new driver that has received no report.
    VeskDriver& again = restart();
    EXPECT_EQ(again.dimLevel(), 40);
    // Dim level and position are both restored from the one stored level of 40.
    EXPECT_EQ(again.position(), 40);
    EXPECT_EQ(again.temperature(), 21.5);
    EXPECT_EQ(again.color(), (ColorState{0, 0, 255, 128, 0}));
    EXPECT_EQ(again.batteryLevel(), BatteryLevel::low);
    EXPECT_TRUE(again.smoke());
    EXPECT_TRUE(again.timestamp().isSet());
    Json::Value supported, active;
    again.alarmState().toJson(supported, active);
    EXPECT_EQ(active["fire"][0], "smoke");
}

TEST_F(VeskDriverTest, ALowBatteryLevelGivesWayToAHighPercentageAtStart)
{
    make({service("battery")});
    // Written straight into the store, since reports would not leave a low level beside 80
    // percent: the driver would have set it to ok.
    device->storedProperties()->set("batteryLevel", "low");
    device->storedProperties()->set("batteryPercentage", "80");
    VeskDriver& again = restart();
    EXPECT_EQ(again.batteryLevel(), BatteryLevel::ok);
    // The outdated entry is removed from the store, and the change is reported, so clients that
    // saw "low" learn of it.
    EXPECT_EQ(device->storedProperties()->get("batteryLevel"), "");
    EXPECT_EQ(bus.reports.back(), P::batteryLevel);
}

TEST_F(VeskDriverTest, NewDevicesArePolledExceptZigbeeOnes)
{
    // One service of each kind; the thermostat with modes is asked twice, for its setpoint and for
    // its mode.
    const json services = {service("out_bin_switch"), service("meter_elec", {{"sup_units", {"W"}}}, {"cmd.meter.get_report"}),
                           service("sensor_temp"), service("thermostat", {{"sup_modes", {"heat"}}})};
    make(services, "zwave-ad", "x", true);
    std::vector<std::string> types;
    for (const auto& sent : bus.published) types.push_back(sent.message["type"]);
    // The queries follow the order in which the services are listed.
    EXPECT_EQ(types, (std::vector<std::string>{"cmd.binary.get_report", "cmd.meter.get_report", "cmd.sensor.get_report",
                                               "cmd.setpoint.get_report", "cmd.mode.get_report"}));
    EXPECT_EQ(bus.published[0].topic, "pt:j1/mt:cmd" + addressOf("out_bin_switch"));
    bus.published.clear();
    // Same services and also new, but a zigbee device is not polled; nor is a known zwave-ad one
    // in the last case.
    make(services, "zigbee", "x", true);
    EXPECT_TRUE(bus.published.empty());
    make(services, "zwave-ad", "x", false);
    EXPECT_TRUE(bus.published.empty());
}

TEST_F(VeskDriverTest, CommandsGoToTheFirstFittingService)
{
    // The order of the services decides: the level switch stands before the binary switch, so it
    // receives the power command.
    make({service("out_lvl_switch"), service("out_bin_switch"), service("thermostat"),
          service("color_ctrl", {{"sup_components", {"hue", "saturation"}}}),
          service("siren_ctrl", {{"sup_modes", {"on", "fire"}}}), service("door_lock")});
    // Returns a copy, so a later command that makes the list grow cannot invalidate it.
    auto last = [&] { return bus.published.back().message; };
    EXPECT_TRUE(driver->switchPower(true));
    EXPECT_EQ(bus.published.back().topic, "pt:j1/mt:cmd" + addressOf("out_lvl_switch"));
    EXPECT_EQ(last()["val"], true);
    EXPECT_EQ(last()["src"], "tessarin");
    // 101 lies above the range of 0 to 100 that applies without props; 100 is still accepted.
    EXPECT_FALSE(driver->setLevel(101));
    EXPECT_TRUE(driver->setLevel(100));
    EXPECT_TRUE(driver->move(SimpleBlindMoveState::opening));
    // Opening is sent to the level switch as the level 99.
    EXPECT_EQ(last()["val"], 99);

    // The temperature travels as text, so its form is fixed here: 21.0 keeps its decimal, 0.0
    // becomes "0" and 1e9 takes the exponent form.
    const std::pair<double, const char*> setpoints[] = {{21.5, "21.5"}, {21.0, "21.0"}, {-5.5, "-5.5"}, {0.05, "0.05"},
                                                        {0.0, "0"},     {1e9, "1e+09"}};
    for (const auto& [value, text] : setpoints) {
        ASSERT_TRUE(driver->setTargetTemperature(value));
        EXPECT_EQ(last()["val"], (json{{"temp", text}, {"type", "heat"}, {"unit", "C"}})) << value;
    }
    const size_t sent = bus.published.size();
    // Values that are not finite are refused before anything is published, which the unchanged
    // count shows.
    EXPECT_FALSE(driver->setTargetTemperature(std::nan("")));
    EXPECT_FALSE(driver->setTargetTemperature(INFINITY));
    EXPECT_EQ(bus.published.size(), sent);

    // The service has hue and saturation but no red, green or blue, so pure green is converted:
    // 120 of 360 degrees is 85 on a scale of 255, at full saturation.
    EXPECT_TRUE(driver->switchColor({0, 0, 0, 255, 0}));
    EXPECT_EQ(last()["val"], (json{{"hue", 85}, {"saturation", 255}}));
    EXPECT_TRUE(driver->trigger(HL::SirenMode::fire, HL::RoomType::fromText("kitchen")));
    EXPECT_EQ(last()["val"], "fire");
    EXPECT_EQ(last()["props"], (json{{"location", "kitchen"}}));
    EXPECT_EQ(last()["tags"], json::array({"bulk"}));
    // The siren supports "on" and "fire", so gas falls back to the general "on".
    EXPECT_TRUE(driver->trigger(HL::SirenMode::gas, HL::RoomType()));
    EXPECT_EQ(last()["val"], "on");
    // A value outside the known lock states is refused although a door lock is there.
    EXPECT_FALSE(driver->setLockState(static_cast<LockState>(2)));
    EXPECT_FALSE(driver->silenceAlarm());
    EXPECT_FALSE(driver->setAutoLock(AutoLockState::on));
}

TEST_F(VeskDriverTest, ClearForgetsAndPollsThePropertiesThatHeldValues)
{
    make({service("out_bin_switch")});
    deliver("out_bin_switch", {{"type", "evt.binary.report"}, {"val_t", "bool"}, {"val", true}});
    // The lists are emptied so that the checks see the effects of clear() alone.
    bus.published.clear();
    bus.reports.clear();
    HL::PropertySet power;
    power.add(P::power);
    EXPECT_TRUE(driver->clear(power));
    // The value is forgotten in the driver and in the store, then asked for again from the service
    // and reported as changed.
    EXPECT_FALSE(driver->isOn());
    EXPECT_EQ(device->storedProperties()->get("power"), "");
    ASSERT_EQ(bus.published.size(), 1u);
    EXPECT_EQ(bus.published[0].message["type"], "cmd.binary.get_report");
    EXPECT_EQ(bus.reports, std::vector<Property>{P::power});
    // Nothing is held by now, so the second call succeeds without sending another query.
    EXPECT_TRUE(driver->clear(power));
    EXPECT_EQ(bus.published.size(), 1u);
}

TEST_F(VeskDriverTest, ConfigurationParametersAreSetThenAskedFor)
{
    make({service("dev_sys", json::object(), {"cmd.config.set", "cmd.config.get_report"})});
    deliver("dev_sys", {{"type", "evt.config.report"}, {"val_t", "str_map"}, {"val", {{"3", "4;1"}}}});
    bus.reports.clear();
    std::vector<VeskZwaveParameter> parameters(2);
    parameters[0].parameter = 3;
    parameters[0].value = -5;
    parameters[0].size = 2;
    // Left without value and size: such a parameter is not set, only asked for.
    parameters[1].parameter = 7;
    EXPECT_TRUE(driver->setConfigParameters(parameters));
    ASSERT_EQ(bus.published.size(), 2u);
    // The set command carries parameter 3 alone, while the query after it names both, so the
    // device confirms what it took.
    EXPECT_EQ(bus.published[0].message["val"], (json{{"3", "-5;2"}}));
    EXPECT_EQ(bus.published[1].message["val"], (json{"3", "7"}));
    // Until the device answers, the old "4;1" no longer counts: size 0 marks the value as unknown,
    // and it is stored as "3=0;0". Parameter 7 is not in the stored list.
    EXPECT_EQ(driver->configParameters()[0].size, 0);
    EXPECT_EQ(device->storedProperties()->get("zwaveParameters"), "3=0;0");
    EXPECT_EQ(bus.reports, std::vector<Property>{P::zwaveConfigParameters});
}

} // namespace
