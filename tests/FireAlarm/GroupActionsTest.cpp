// The device groups switched when the alarm starts sounding, the states they record, and
// the give-back when it ends.
#include "tests/FireAlarm/FireAlarmFixture.h"

using namespace FireAlarm;

namespace {

using Strings = std::vector<std::string>;

const CapabilitySet plainSwitch{Capability::powerSwitch};
const CapabilitySet dimmer{Capability::powerSwitch, Capability::dimmer};
const CapabilitySet colourDimmer{Capability::powerSwitch, Capability::dimmer, Capability::color};
const CapabilitySet colourSwitch{Capability::powerSwitch, Capability::color};
const CapabilitySet thermostat{Capability::thermostatMode};
const CapabilitySet heaterWithThermostat{Capability::powerSwitch, Capability::thermostatMode};
const CapabilitySet lock{Capability::lockState};
const CapabilitySet autoLock{Capability::lockState, Capability::autoLock};

class GroupActionsTest : public FireAlarmFixture {
protected:
    void apply() { applyDeviceGroups(plan, *service); }

    RestorePlan plan;
};

TEST_F(GroupActionsTest, EachGroupSwitchesItsDevicesByTheirValues)
{
    loadHome({
        {1, plainSwitch, 11, "lighting"},          // default "on"
        {2, dimmer, 11, "lighting"},               // default "on", range 0 .. 254
        {3, colourDimmer, 11, "lighting"},         // default "on"
        {4, colourSwitch, 11, "lighting"},         // "off": no colour step
        {5, plainSwitch, 11, "lighting"},          // "": left alone
        {6, plainSwitch, 11, "appliance"},         // default "off"
        {7, plainSwitch, 11, "appliance"},         // "on"
        {8, plainSwitch, 11, "appliance"},         // ""
        {9, plainSwitch, 11, "heating"},           // default "off"
        {10, thermostat, 11, nullptr},             // thermostat only
        {11, heaterWithThermostat, 11, "appliance"}, // a switch that is not heating: mode only
        {12, lock, 11, nullptr},                   // default "": untouched
        {13, autoLock, 11, nullptr},               // "unlocked"
        {14, autoLock, 11, nullptr, "idlock"},     // "unlocked": auto-lock only
    });
    driverOf(2).range = {0, 254};
    ASSERT_TRUE(edit(R"({"lights": {"4": {"power": "off"}, "5": {"power": null}},
                         "appliances": {"7": {"power": "on"}, "8": {"power": null}},
                         "locks": {"13": {"lockState": "unlocked"}, "14": {"lockState": "unlocked"}}})"));

    apply();

    EXPECT_EQ(commands({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
              (Strings{"1 switchPower on", "2 setLevel 254", "3 setLevel 100", "3 switchColor 255,255,255,255,255",
                       "4 switchPower off", "6 switchPower off", "7 switchPower on", "9 switchPower off",
                       "10 setMode off", "11 switchPower off", "11 setMode off", "13 setLockState 0", "13 setAutoLock 1",
                       "14 setAutoLock 1"}));
}

TEST_F(GroupActionsTest, NothingIsSwitchedOrRecordedWhileNoGroupValueIsSet)
{
    loadHome({{1, plainSwitch, 11, "lighting"}, {2, plainSwitch, 11, "heating"}, {3, plainSwitch, 11, "appliance"}});
    ASSERT_TRUE(edit(R"({"lights": {"1": {"power": null}}, "heaters": {"2": {"power": null}},
                         "appliances": {"3": {"power": null}}})"));
    apply();
    EXPECT_EQ(commands({1, 2, 3}), Strings{});
    EXPECT_TRUE(plan.empty());
}

// Heaters are recorded by default, lights and appliances only with their flag; the give-back
// goes by kind: thermostat modes, heaters, appliances, colours, levels, light power.
TEST_F(GroupActionsTest, RecordedStatesComeBackInTheirOrder)
{
    loadHome({
        {1, colourDimmer, 11, "lighting"},
        {2, dimmer, 11, "lighting"},
        {3, plainSwitch, 11, "lighting"}, // no flag: not recorded
        {4, plainSwitch, 11, "appliance"},
        {5, heaterWithThermostat, 15, "heating"},
        {6, plainSwitch, 11, "appliance"}, // no flag: not recorded
        {7, plainSwitch, 15, "heating"},   // flag cleared: not recorded
    });
    ASSERT_TRUE(edit(R"({"lights": {"1": {"restore": true}, "2": {"restore": true}},
                         "appliances": {"4": {"restore": true}}, "heaters": {"7": {"restore": false}}})"));
    driverOf(1).level = 30; // off at level 30, with a colour
    driverOf(1).colour = {1, 2, 3, 4, 5};
    driverOf(2).on = true; // on at level 40
    driverOf(2).level = 40;
    driverOf(4).on = true;
    driverOf(5).on = true;
    driverOf(5).currentMode = "heat";
    driverOf(6).on = true;
    driverOf(7).on = true;

    apply();
    forgetCommands({1, 2, 3, 4, 5, 6, 7});
    plan.restore(*store);

    // Room 15 knows neither temperature nor target: the heater gets its recorded state.
    EXPECT_EQ(commands({1, 2, 3, 4, 5, 6, 7}),
              (Strings{"1 switchColor 1,2,3,4,5", "1 setLevel 30", "1 switchPower off", "2 setLevel 40",
                       "4 switchPower on", "5 setMode heat", "5 switchPower on"}))
        << "per device, in the order of the kinds";
    EXPECT_TRUE(plan.empty());

    plan.restore(*store);
    EXPECT_EQ(commands({1, 2, 3, 4, 5}), Strings{}) << "a second give-back sends nothing";
}

TEST_F(GroupActionsTest, GiveBackGoesKindByKindAcrossDevices)
{
    loadHome({{1, colourDimmer, 11, "lighting"}, {2, thermostat, 11, nullptr}});
    ASSERT_TRUE(edit(R"({"lights": {"1": {"restore": true}}})"));
    driverOf(1).colour = {0, 0, 9, 9, 9};
    driverOf(2).currentMode = "eco";
    std::vector<std::string> order;
    driverOf(1).afterCommand = [&] { order.push_back("1 " + driverOf(1).calls.back()); };
    driverOf(2).afterCommand = [&] { order.push_back("2 " + driverOf(2).calls.back()); };
    apply();
    order.clear();
    plan.restore(*store);
    EXPECT_EQ(order, (Strings{"2 setMode eco", "1 switchColor 0,0,9,9,9", "1 setLevel 0", "1 switchPower off"}));
}

TEST_F(GroupActionsTest, NothingIsRecordedForAValueAlreadyThereOrUnknown)
{
    loadHome({
        {1, colourDimmer, 11, "lighting"}, // on at the top level, colour all 0
        {2, colourSwitch, 11, "lighting"}, // on, colour already the alarm colour
        {3, thermostat, 11, nullptr},      // mode already "off"
        {4, thermostat, 11, nullptr},      // reports no mode
        {5, plainSwitch, 11, "heating"},   // already off
    });
    ASSERT_TRUE(edit(R"({"lights": {"1": {"restore": true}, "2": {"restore": true}}})"));
    driverOf(1).on = true;
    driverOf(1).level = 100;
    driverOf(2).on = true;
    driverOf(2).colour = {255, 255, 255, 255, 255};
    driverOf(3).currentMode = "off";
    driverOf(4).currentMode = "";
    apply();
    EXPECT_TRUE(plan.empty());
}

TEST_F(GroupActionsTest, TheLaterRecordingOfADeviceHolds)
{
    loadHome({{1, plainSwitch, 11, "appliance"}});
    driverOf(1).on = true;
    plan.recordAppliancePower(device(1), false);
    driverOf(1).on = false;
    plan.recordAppliancePower(device(1), true);
    forgetCommands({1});
    plan.restore(*store);
    EXPECT_EQ(commands({1}), Strings{"1 switchPower off"});
}

TEST_F(GroupActionsTest, ADeletedDeviceLosesEveryEntryAndTheOthersComeBack)
{
    loadHome({{1, colourDimmer, 11, "lighting"}, {2, heaterWithThermostat, 15, "heating"},
              {3, colourDimmer, 11, "lighting"}, {4, plainSwitch, 11, "appliance"}});
    ASSERT_TRUE(edit(R"({"lights": {"1": {"restore": true}, "3": {"restore": true}},
                         "appliances": {"4": {"restore": true}}})"));
    for (const int64_t id : {1, 3}) {
        driverOf(id).level = 20;
        driverOf(id).colour = {0, 0, 1, 1, 1};
    }
    driverOf(2).on = true;
    driverOf(4).on = true;
    apply();
    plan.remove(3);
    reload("DELETE FROM device WHERE deviceId = 2;");
    forgetCommands({1, 3, 4});
    plan.restore(*store);
    EXPECT_EQ(commands({1, 3, 4}),
              (Strings{"1 switchColor 0,0,1,1,1", "1 setLevel 20", "1 switchPower off", "4 switchPower on"}));
}

TEST_F(GroupActionsTest, ClearingForgetsWithoutGivingBack)
{
    loadHome({{1, plainSwitch, 11, "heating"}});
    driverOf(1).on = true;
    apply();
    ASSERT_FALSE(plan.empty());
    plan.clear();
    forgetCommands({1});
    plan.restore(*store);
    EXPECT_EQ(commands({1}), Strings{});
}

// A heater goes back to what its room's heating calls for when the room knows its
// temperature and its target, else to its recorded state.
TEST_F(GroupActionsTest, AHeaterFollowsItsRoomAtGiveBack)
{
    loadHome({{1, plainSwitch, 11, "heating"}, {2, plainSwitch, 15, "heating"},
              {3, CapabilitySet{Capability::temperature}, 11, nullptr}});
    const std::shared_ptr<Room> room = store->getRoom(11);
    ASSERT_TRUE(room);
    driverOf(3).celsius = 19.5;
    room->addDevice(device(3));
    room->setHeatingDesired(21.0);
    room->sensorChanged(RoomSensorKind::temperature, &device(3), true);
    ASSERT_EQ(room->temperature(), 19.5);
    ASSERT_EQ(room->targetTemperature(), 21.0);

    const struct {
        double temperature;
        bool recorded;
        const char* sent;
    } cases[] = {{19.5, false, "1 switchPower on"}, {21.0, true, "1 switchPower off"}};
    for (const auto& row : cases) {
        driverOf(3).celsius = row.temperature;
        room->sensorChanged(RoomSensorKind::temperature, &device(3), false);
        driverOf(1).on = row.recorded;
        driverOf(2).on = true;
        plan.recordHeaterPower(device(1), !row.recorded);
        plan.recordHeaterPower(device(2), false);
        plan.restore(*store);
        EXPECT_EQ(commands({1, 2}), (Strings{row.sent, "2 switchPower on"})) << row.temperature;
    }
}

// A device that reports at once may set off work that records or removes while the plan
// gives back: the walk is not upset by it.
TEST_F(GroupActionsTest, ADeviceReportingAtOnceDuringGiveBackIsSafe)
{
    std::vector<DeviceRow> rows;
    for (int64_t id = 1; id <= 40; ++id) rows.push_back({id, plainSwitch, 11, "heating"});
    loadHome(rows);
    for (int64_t id = 1; id <= 40; ++id) driverOf(id).on = true;
    apply();
    for (int64_t id = 1; id <= 40; ++id) {
        driverOf(id).afterCommand = [this, id] {
            plan.remove(id); // the entry being given back
            plan.remove(41 - id);
            driverOf(id).on = false;
            plan.recordHeaterPower(device(id), true);
        };
    }
    plan.restore(*store);
    SUCCEED() << "no use of freed memory";
}

} // namespace
