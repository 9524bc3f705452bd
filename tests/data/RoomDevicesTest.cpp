// Device roles, sensor aggregation and the reactions that hang on room values.
#include "tests/data/RoomFixture.h"

#include "data/rooms/DeviceAggregator.h"

using Caps = CapabilitySet;

// Aggregates keep "nobody knows" apart from a real value: anyTrue() gives -1 for unknown, 0 for no
// and 1 for yes, and average() gives -10000. An empty set and a set whose devices are all silent
// give the same answer.
TEST_F(RoomFixture, AggregatesTreatSilentDevicesAsAbsent)
{
    auto room = makeRoom();
    DeviceSet sensors;
    EXPECT_EQ(DeviceAggregator::anyTrue(sensors, &Device::presence), -1);
    EXPECT_EQ(DeviceAggregator::average(sensors, &Device::temperature), -10000.0);
    auto a = join(*room, 11, Caps{Capability::presence, Capability::temperature, Capability::humidity});
    auto b = join(*room, 12, Caps{Capability::presence, Capability::temperature, Capability::humidity});
    auto c = join(*room, 13, Caps{Capability::presence, Capability::temperature, Capability::humidity});
    // The set is filled by hand, so the aggregates are tested apart from the room's own sets.
    for (const auto& device : {a, b, c}) sensors.add(device);
    // Makes the device silent: its values count as not known, though it stays in the set.
    driver(c).learned = false;
    // Two known devices without presence are enough for a definite no; the silent third does not
    // turn it into unknown.
    EXPECT_EQ(DeviceAggregator::anyTrue(sensors, &Device::presence), 0);
    driver(b).present = true;
    EXPECT_EQ(DeviceAggregator::anyTrue(sensors, &Device::presence), 1);
    driver(a).celsius = 21.0;
    driver(b).celsius = 22.0;
    // (21 + 22) / 2: the silent device adds nothing to the sum and is not counted in the divisor
    // either, which would give about 14.3.
    EXPECT_DOUBLE_EQ(DeviceAggregator::average(sensors, &Device::temperature), 21.5);
    driver(a).relativeHumidity = 45;
    driver(b).relativeHumidity = 50;
    // Humidity is averaged in whole numbers: 95 / 2 is 47, with the half cut off.
    EXPECT_EQ(DeviceAggregator::average(sensors, &Device::humidity), 47);
    driver(a).learned = driver(b).learned = false;
    EXPECT_EQ(DeviceAggregator::anyTrue(sensors, &Device::presence), -1);
    EXPECT_EQ(DeviceAggregator::average(sensors, &Device::humidity), -10000);
}

// A power switch alone decides nothing: its function puts it among the lights, among the heaters
// or, for an appliance, in neither set. Sensor and thermostat sets go by capability, so one device
// can be in several.
TEST_F(RoomFixture, DevicesEnterTheSetsOfTheirCapabilities)
{
    auto room = makeRoom();
    auto light = join(*room, 11, Caps{Capability::powerSwitch, Capability::dimmer}, Functionality::lighting);
    auto heater = join(*room, 12, Caps{Capability::powerSwitch}, Functionality::heating);
    auto appliance = join(*room, 13, Caps{Capability::powerSwitch}, Functionality::appliance);
    auto thermostat = join(*room, 14, Caps{Capability::targetTemperature, Capability::temperature});
    EXPECT_TRUE(room->lightSwitches().contains(light));
    EXPECT_TRUE(room->heatingSwitches().contains(heater));
    EXPECT_FALSE(room->lightSwitches().contains(appliance));
    EXPECT_FALSE(room->heatingSwitches().contains(appliance));
    EXPECT_TRUE(room->thermostats().contains(thermostat));
    EXPECT_TRUE(room->temperatureSensors().contains(thermostat));
    // The thermostat was in two sets and has to leave both; one left in a set would still be asked
    // for its value.
    room->removeDevice(*thermostat);
    room->removeDevice(*light);
    EXPECT_FALSE(room->thermostats().contains(thermostat));
    EXPECT_FALSE(room->temperatureSensors().contains(thermostat));
    EXPECT_FALSE(room->lightSwitches().contains(light));
}

// A heater that joins is brought in line with the room at once, without waiting for the next
// change of the heating: it is sent "off" at power 0 and "on" at power 1.
TEST_F(RoomFixture, AJoiningHeaterTakesTheRoomsPowerUnlessUnknownOrTheFireAlarmIsActive)
{
    auto room = makeRoom();
    join(*room, 11, Caps{Capability::temperature});
    room->initialize();
    EXPECT_EQ(room->heatingPower(), 0);
    auto off = join(*room, 12, Caps{Capability::powerSwitch}, Functionality::heating);
    EXPECT_EQ(takeCalls(off), std::vector<std::string>{"switchPower off"});
    // A target of 30 turns the room's power to 1, so the heaters joining below would be due an
    // "on".
    room->setHeatingDesired(30.0);
    ASSERT_EQ(room->heatingPower(), 1);
    takeCalls(off);
    environment.fireAlarm = true;
    auto held = join(*room, 13, Caps{Capability::powerSwitch}, Functionality::heating);
    // During the fire alarm the joining heater is sent nothing, neither "on" nor "off".
    EXPECT_TRUE(takeCalls(held).empty());
    environment.fireAlarm = false;
    // The power is still 1 after the alarm, so this heater gets the "on" that the one before did
    // not.
    auto on = join(*room, 14, Caps{Capability::powerSwitch}, Functionality::heating);
    EXPECT_EQ(takeCalls(on), std::vector<std::string>{"switchPower on"});
}

TEST_F(RoomFixture, TemperatureReportsMoveTheAverageAndAlwaysNotify)
{
    auto room = makeRoom();
    auto sensor = join(*room, 11, Caps{Capability::temperature});
    room->initialize();
    driver(sensor).celsius = 20.0;
    room->sensorChanged(RoomSensorKind::temperature, sensor.get(), false);
    EXPECT_EQ(room->temperature(), 20.0);
    EXPECT_EQ(lastNotification()["changes"]["heating"]["temperature"], 20.0);
    // Counted before the second report, so that the check below sees exactly one more
    // notification.
    const std::size_t sent = environment.notifications.size();
    // Moves the average by 0.0004, under the threshold of 0.001, so the room keeps exactly 20.0.
    driver(sensor).celsius = 20.0004;
    room->sensorChanged(RoomSensorKind::temperature, sensor.get(), false);
    EXPECT_EQ(room->temperature(), 20.0) << "a move of less than 0.001 is none";
    EXPECT_EQ(environment.notifications.size(), sent + 1) << "the unchanged value is still announced";
    EXPECT_EQ(environment.roomEvents.back(), std::vector<RoomProperty>{RoomProperty::temperature});
}

TEST_F(RoomFixture, AMembershipChangeMakesTheNextNotificationAnEdit)
{
    auto room = makeRoom();
    auto sensor = join(*room, 11, Caps{Capability::presence});
    room->initialize();
    // The true marks a change of membership. The room then sends an edit with its list of sensors,
    // which a plain report of a value does not call for, and announces room 4 as edited.
    room->sensorChanged(RoomSensorKind::presence, sensor.get(), true);
    EXPECT_EQ(lastNotification()["cmd"], "edit");
    EXPECT_EQ(HL::toJsonText(lastNotification()["param"]["param"]["sensors"]), R"(["presence"])");
    EXPECT_EQ(environment.editedRooms, std::vector<int64_t>{4});
}

// A setpoint turned on the device itself is taken over by the room only if that thermostat is the
// only one and is reporting, not joining.
TEST_F(RoomFixture, TheOnlyThermostatsSetpointBecomesTheDesiredTemperature)
{
    auto room = makeRoom();
    auto thermostat = join(*room, 21, Caps{Capability::targetTemperature});
    room->initialize();
    driver(thermostat).setpoint = 17.5;
    // The thermostat already holds 17.5, but as it joins the room keeps its own 23.0.
    room->sensorChanged(RoomSensorKind::setpoint, thermostat.get(), true);
    EXPECT_EQ(room->heatingDesired(), 23.0) << "a thermostat joining adopts nothing";
    room->sensorChanged(RoomSensorKind::setpoint, thermostat.get(), false);
    EXPECT_EQ(room->heatingDesired(), 17.5);
    EXPECT_EQ(room->targetTemperature(), 17.5);
    EXPECT_TRUE(takeCalls(thermostat).empty()) << "nothing is sent back to the reporting thermostat";
    // The adopted value is stored too, as if it had been set in the room.
    EXPECT_EQ(room->properties().get("heatingDesired"), "17.5");

    auto second = join(*room, 22, Caps{Capability::targetTemperature});
    driver(thermostat).setpoint = 16.0;
    // With a second thermostat the report of 16.0 would speak for only one of them, so 17.5 stays.
    room->sensorChanged(RoomSensorKind::setpoint, thermostat.get(), false);
    EXPECT_EQ(room->heatingDesired(), 17.5) << "with two thermostats no report is adopted";
}

// A change of type moves the device between the room's sets and in or out of the motion light's
// map, so both have to be checked at each step.
TEST_F(RoomFixture, TypeEditsMoveDevicesBetweenLightsAndHeaters)
{
    auto room = makeRoom();
    // An appliance starts in neither set, so what follows comes from the changes of type alone.
    auto device = join(*room, 11, Caps{Capability::powerSwitch}, Functionality::appliance);
    room->initialize();
    device->chooseType(DeviceType::light, DeviceSubtype::none);
    // Choosing a type changes the device only; this call makes the room sort it again.
    room->deviceTypeChanged(*device);
    EXPECT_TRUE(room->lightSwitches().contains(device));
    EXPECT_EQ(room->motionLight().all().devices["11"], "on");
    EXPECT_EQ(lastNotification()["cmd"], "edit") << "a room without heaters is edited on every type change";
    device->chooseType(DeviceType::heater, DeviceSubtype::none);
    room->deviceTypeChanged(*device);
    EXPECT_FALSE(room->lightSwitches().contains(device));
    EXPECT_FALSE(room->motionLight().all().devices.isMember("11"));
    EXPECT_TRUE(room->heatingSwitches().contains(device));
    // As a heater it is sent the room's power, like one that joins. The list covers every call
    // since the start, so becoming a light sent nothing.
    EXPECT_EQ(takeCalls(device), std::vector<std::string>{"switchPower off"});
}

TEST_F(RoomFixture, MainTemperatureSensorChoiceIsStoredOnlyWhenMade)
{
    auto first = makeRoom();
    EXPECT_EQ(first->mainTemperatureSensor(), "");
    // Stored as a JSON array with one address; the getter gives the bare address.
    first->properties().set("main_sensor_temp_v0", "[\"/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0\"]");
    // Writes the deferred property out, since the next room is built from what is stored.
    database->deferredActions().flush();
    auto stored = makeRoom();
    join(*stored, 11, Caps{Capability::temperature});
    stored->initialize();
    EXPECT_EQ(stored->mainTemperatureSensor(), "/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0")
        << "a stored choice stays although no candidate holds it";
    // Joining after initialize() makes the room choose again. Neither device has a thing, so the
    // choice in memory becomes empty.
    join(*stored, 12, Caps{Capability::temperature});
    EXPECT_EQ(stored->mainTemperatureSensor(), "") << "a device without a thing supplies no choice";
    // The empty result is not written over the stored choice, which is still there for a later
    // start.
    EXPECT_EQ(stored->properties().get("main_sensor_temp_v0"), "[\"/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0\"]");
}
