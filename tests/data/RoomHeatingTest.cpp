// Room heating: target, switching, the re-send, magnet heat and plans.
#include "tests/data/RoomFixture.h"

#include "data/rooms/RoomActionPlan.h"

using Caps = CapabilitySet;

// Starts with a sensor at 20.0 degrees, a contact, a heating switch and a thermostat, with ids 11
// to 14. Tests change a driver's value and then tell the room, and read the resulting commands
// from the drivers.
class RoomHeating : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        room = makeRoom();
        sensor = join(*room, 11, Caps{Capability::temperature});
        contact = join(*room, 12, Caps{Capability::openState});
        heater = join(*room, 13, Caps{Capability::powerSwitch}, Functionality::heating);
        thermostat = join(*room, 14, Caps{Capability::targetTemperature});
        // Set before initialize() so that the room starts with a known temperature. The calls made
        // during initialization are dropped by takeAll(), leaving each test an empty list.
        driver(sensor).celsius = 20.0;
        room->initialize();
        takeAll();
    }

    void report(double celsius)
    {
        // The driver has to hold the new value before the room is told, because sensorChanged
        // names only the sensor and passes no reading.
        driver(sensor).celsius = celsius;
        room->sensorChanged(RoomSensorKind::temperature, sensor.get(), false);
    }

    void setOpen(bool open)
    {
        driver(contact).open = open;
        room->sensorChanged(RoomSensorKind::openState, contact.get(), false);
    }

    void takeAll()
    {
        for (const auto& device : devices) takeCalls(device);
    }

    std::shared_ptr<Room> room;
    std::shared_ptr<Device> sensor, contact, heater, thermostat;
};

// At 20.0 degrees a target of 21.0 switches the heating on. A reading of exactly 21.0 switches it
// off, and 20.9 is already enough to switch it on again, as no margin is applied.
TEST_F(RoomHeating, DesiredTemperatureSwitchesByTheRoomTemperatureWithoutHysteresis)
{
    room->setHeatingDesired(21.0);
    EXPECT_EQ(room->heatingPower(), 1);
    EXPECT_EQ(takeCalls(heater), std::vector<std::string>{"switchPower on"});
    EXPECT_EQ(takeCalls(thermostat), std::vector<std::string>{"setTargetTemperature 21.000000"});
    const Json::Value& data = lastNotification();
    EXPECT_EQ(HL::toJsonText(data["changes"]), R"({"heating":{"desired":21.0,"power":"on","target":21.0}})");
    EXPECT_EQ(environment.roomEvents.back(), std::vector<RoomProperty>{RoomProperty::heatingDesired});
    EXPECT_EQ(room->properties().get("heatingDesired"), "21");
    EXPECT_EQ(room->properties().get("heatingPower"), "on");

    // Plays the switch having followed the command. A switch that already reports the wanted state
    // gets no command, so without this line the switch-off below would not be sent.
    driver(heater).on = true;
    report(21.0);
    EXPECT_EQ(room->heatingPower(), 0) << "equal to the target switches off";
    EXPECT_EQ(takeCalls(heater), std::vector<std::string>{"switchPower off"});
    report(20.9);
    EXPECT_EQ(room->heatingPower(), 1);
}

TEST_F(RoomHeating, ASwitchReportingTheWantedStateIsLeftAloneUnlessARetryWantsTheOpposite)
{
    room->setHeatingDesired(25.0);
    takeAll();
    driver(heater).on = true;
    room->setHeatingDesired(25.0005);
    EXPECT_TRUE(takeCalls(heater).empty());
    // The switch reports on, but a pending retry would turn it off later, so the room has to send
    // its own switch-on to win.
    environment.pending.insert({13, false});
    room->setHeatingDesired(25.0);
    EXPECT_EQ(takeCalls(heater), std::vector<std::string>{"switchPower on"});
    environment.expeditable.insert({13, true});
    room->setHeatingDesired(25.0);
    EXPECT_TRUE(takeCalls(heater).empty()) << "an expedited retry replaces the command";
}

TEST_F(RoomHeating, ARoomWithoutTemperatureSensorsHasUnknownPowerAndSwitchesNothing)
{
    room->setHeatingDesired(25.0);
    takeAll();
    // With the only temperature sensor gone there is nothing to compare the target with. The power
    // becomes -1, null in JSON, and the heater is left as it is.
    room->removeDevice(*sensor);
    room->sensorChanged(RoomSensorKind::temperature, sensor.get(), true);
    room->setHeatingDesired(26.0);
    EXPECT_EQ(room->heatingPower(), -1);
    EXPECT_EQ(lastNotification()["changes"]["heating"]["power"], Json::Value());
    EXPECT_TRUE(takeCalls(heater).empty());
    // Property writes are deferred, so they are flushed before a second room reads them from the
    // database.
    database->deferredActions().flush();
    const auto again = makeRoom();
    EXPECT_EQ(again->heatingPower(), -1) << "the next start finds the power as it was";
    EXPECT_EQ(again->toJson()["param"]["heating"]["power"], Json::Value());
}

// The clock starts at 1000, so nothing may be repeated by 1779, and one repeat must have come by
// 2020. The heater reports on throughout, which shows that the repeat ignores the reported state,
// unlike a normal change of target.
TEST_F(RoomHeating, TheResendRepeatsTheSwitchingBetween780And1020Seconds)
{
    room->setHeatingDesired(25.0);
    driver(heater).on = true;
    takeAll();
    FakeClock::runUntil(environment.callbackService, 1000 + 779);
    EXPECT_TRUE(takeCalls(heater).empty());
    FakeClock::runUntil(environment.callbackService, 1000 + 1020);
    EXPECT_EQ(takeCalls(heater), std::vector<std::string>{"switchPower on"}) << "sent whatever the switch reports";
    EXPECT_TRUE(takeCalls(thermostat).empty());
    environment.pending.insert({13, true});
    FakeClock::runUntil(environment.callbackService, 1000 + 2040);
    EXPECT_TRUE(takeCalls(heater).empty()) << "a pending retry is not doubled; the timer keeps running";
    environment.pending.clear();
    FakeClock::runUntil(environment.callbackService, 1000 + 3060);
    EXPECT_EQ(takeCalls(heater), std::vector<std::string>{"switchPower on"});
}

// Power and target are still worked out and kept, but the commands are held back, both at the
// change itself and when the re-send falls due.
TEST_F(RoomHeating, DuringTheFireAlarmValuesFollowButNoDeviceIsCommanded)
{
    environment.fireAlarm = true;
    room->setHeatingDesired(25.0);
    EXPECT_EQ(room->heatingPower(), 1);
    EXPECT_EQ(room->targetTemperature(), 25.0);
    EXPECT_TRUE(takeCalls(heater).empty());
    EXPECT_TRUE(takeCalls(thermostat).empty());
    FakeClock::runUntil(environment.callbackService, 1000 + 1020);
    EXPECT_TRUE(takeCalls(heater).empty());
}

// The default magnet heat is 19.0. With 21.0 desired, opening the contact lowers the target to
// 19.0, and as the room is at 20.0 the heating goes off. With 18.0 desired, 19.0 would be a rise,
// so the function stays inactive.
TEST_F(RoomHeating, MagnetHeatLowersTheTargetWhileOpenAndNeverRaisesIt)
{
    room->setHeatingDesired(21.0);
    takeAll();
    setOpen(true);
    EXPECT_TRUE(room->magnetHeat().isActive());
    EXPECT_EQ(room->targetTemperature(), 19.0);
    EXPECT_EQ(takeCalls(thermostat), std::vector<std::string>{"setTargetTemperature 19.000000"});
    EXPECT_EQ(room->heatingPower(), 0);
    setOpen(false);
    EXPECT_EQ(room->targetTemperature(), 21.0);
    room->setHeatingDesired(18.0);
    setOpen(true);
    EXPECT_FALSE(room->magnetHeat().isActive());
    EXPECT_EQ(room->targetTemperature(), 18.0);
}

TEST_F(RoomHeating, APlanTakesTheDeviceActionsWhileTheResendStaysDirect)
{
    struct Plan : RoomActionPlan {
        void addPower(const std::shared_ptr<Device>& device, bool on) override
        {
            actions.push_back("power " + std::to_string(device->id()) + (on ? " on" : " off"));
        }
        void addTargetTemperature(const std::shared_ptr<Device>& device, double temperature) override
        {
            actions.push_back("target " + std::to_string(device->id()) + " " + std::to_string(temperature));
        }
        std::vector<std::string> actions;
    } plan, inner;
    {
        TriggerPlanTransaction run(*room, plan);
        {
            // Opened and closed before the target changes. The outer plan must still collect the
            // actions afterwards, and the inner one must stay empty.
            TriggerPlanTransaction nested(*room, inner);
        }
        room->setHeatingDesired(24.0);
    }
    // The thermostat's target is planned before the heater's power, and the comparison fixes that
    // order.
    EXPECT_EQ(plan.actions, (std::vector<std::string>{"target 14 24.000000", "power 13 on"}));
    EXPECT_TRUE(inner.actions.empty());
    EXPECT_TRUE(takeCalls(heater).empty());
    room->setHeatingDesired(25.0);
    EXPECT_EQ(takeCalls(thermostat), std::vector<std::string>{"setTargetTemperature 25.000000"});
}

// The room is at 20.0, so a desired 19.5 leaves the power off. The second room has no devices
// joined, which means both values can only come from storage.
TEST_F(RoomHeating, TheStoredTargetIsReadBackByTheNextRoom)
{
    room->setHeatingDesired(19.5);
    database->deferredActions().flush();
    auto again = makeRoom();
    EXPECT_EQ(again->heatingDesired(), 19.5);
    EXPECT_EQ(again->heatingPower(), 0);
}
