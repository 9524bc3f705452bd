/*
 * Turns changes on a device into recorded effects and checks them: notifications, room calls,
 * siren states and log lines. A test builds a device with makeDevice, steers its driver through
 * driverOf, acts on the device and then compares what record() has collected, so the order of the
 * entries counts. Transactions work by scope: the outcome shows once the outermost one is
 * destroyed, which is why the tests open extra braces and assert after them. The room tests start
 * from a device that is already in its room, and the last tests feed service messages to a device.
 */
#include "data/device/DevicePropertyTransaction.h"
#include "data/device/DeviceTemporaryUnregRoomTransaction.h"
#include "data/room.h"
#include "tests/data/DeviceFixture.h"

namespace {

class DeviceBatch : public DeviceFixture {
protected:
    // back() needs a non-empty list, so callers first assert the number of notifications. The
    // reference points into the recorded list and should not be kept across further changes to the
    // device.
    const Json::Value& lastNotification() { return record().notifications.back(); }
};

TEST_F(DeviceBatch, OneNotificationPerBatchWithItsChangesInOrder)
{
    auto device = makeDevice("every", {Capability::powerSwitch, Capability::temperature, Capability::humidity});
    driverOf(*device).on = true;
    {
        DevicePropertyTransaction outer(*device);
        {
            DevicePropertyTransaction inner(*device);
            device->markChanged(Property::temperature);
            device->markChanged(Property::power);
        }
        // The inner transaction has ended here, but the outer one still holds both changes back.
        EXPECT_TRUE(record().notifications.empty());
        // Marked once in each scope, temperature must still come out as a single entry.
        device->markChanged(Property::temperature);
        device->markChanged(Property::dimValue); // not a capability of the device
    }
    ASSERT_EQ(record().notifications.size(), 1u);
    const Json::Value& data = lastNotification();
    EXPECT_EQ(data["cmd"], Json::Value("set"));
    EXPECT_EQ(data["component"], Json::Value("device"));
    // makeDevice gives id 7 unless a test passes another, as with 8 and 9 further down.
    EXPECT_EQ(data["id"], Json::Value(7));
    EXPECT_EQ(data["mode"], Json::Value("home"));
    // JsonCpp returns member names sorted, so power stands first although temperature was marked
    // first. The exact list also proves that dimValue was dropped.
    EXPECT_EQ(data["changes"].getMemberNames(), (Json::Value::Members{"power", "temperature"}));
    EXPECT_EQ(data["changes"]["power"], Json::Value("on"));
    EXPECT_EQ(data["changes"]["temperature"], Json::Value(20.5));
    // A mere property change goes out as "set" without services; the "edit" after a field change
    // does carry them.
    EXPECT_FALSE(data["param"].isMember("services"));
    EXPECT_TRUE(record().editedDevices.empty());
}

TEST_F(DeviceBatch, OutsideABatchAChangeIsPublishedAtOnce)
{
    auto device = makeDevice("every", {Capability::humidity});
    // One above the highest humidity that a read accepts, so the value cannot be published.
    driverOf(*device).relativeHumidity = 101;
    device->markChanged(Property::humidity);
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_TRUE(lastNotification()["changes"]["humidity"].isNull()); // unreadable: null, still listed
    // Reading an absent key of a const JsonCpp object also yields null, so only isMember tells a
    // null entry from a missing one.
    EXPECT_TRUE(lastNotification()["changes"].isMember("humidity"));
}

TEST_F(DeviceBatch, EmptyBatchSendsNothing)
{
    auto device = makeDevice("every");
    { DevicePropertyTransaction batch(*device); }
    // An explicit call has nothing to send either, as neither a property nor a field was marked.
    device->notifyChanged();
    EXPECT_TRUE(record().notifications.empty());
}

TEST_F(DeviceBatch, FieldChangeSendsAnEditWithServicesAndTellsListeners)
{
    auto device = makeDevice("every", {Capability::powerSwitch});
    {
        DevicePropertyTransaction batch(*device);
        device->setFieldsChanged();
    }
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_EQ(lastNotification()["cmd"], Json::Value("edit"));
    // No property was marked, so changes is an empty object. A null value would not compare equal
    // to it.
    EXPECT_EQ(lastNotification()["changes"], Json::Value(Json::objectValue));
    EXPECT_TRUE(lastNotification()["param"].isMember("services"));
    EXPECT_EQ(record().editedDevices, std::vector<int64_t>{7});
}

TEST_F(DeviceBatch, PowerOfANonVeskSirenIsPublished)
{
    auto siren = makeDevice("every", {Capability::powerSwitch}, Functionality::siren);
    auto light = makeDevice("every", {Capability::powerSwitch}, Functionality::lighting, {}, 8);
    EXPECT_EQ(siren->functionality().value(), Functionality::siren);
    driverOf(*siren).on = true;
    siren->markChanged(Property::power);
    driverOf(*siren).on = false;
    siren->markChanged(Property::power);
    // The same property on a lighting device adds no siren state, so the count below stays at two.
    light->markChanged(Property::power);
    ASSERT_EQ(record().sirenStates.size(), 2u);
    EXPECT_TRUE(record().sirenStates[0].on);
    // A power change is recorded with mode 0 when on and mode -1 when off.
    EXPECT_EQ(record().sirenStates[0].mode, 0);
    EXPECT_FALSE(record().sirenStates[1].on);
    EXPECT_EQ(record().sirenStates[1].mode, -1);
}

class DeviceRoom : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        room = std::make_shared<Room>(database, 4, HL::RoomType::fromText("living"), false, std::weak_ptr<Area>(),
                                      true);
    }

    // Attaching is what brings the device into the room. The calls this causes are cleared, so a
    // test compares only what happens afterwards.
    std::shared_ptr<Device> placed(CapabilitySet capabilities, Functionality functionality = Functionality::none)
    {
        auto device = makeDevice("every", capabilities, functionality, room);
        device->attachToThing();
        record().roomCalls.clear();
        return device;
    }

    // The test's own owning reference; DeletedRoomIsNeverEntered resets it to take the room away
    // from a device that was made with it.
    std::shared_ptr<Room> room;
};

TEST_F(DeviceRoom, LearnedDevicesEnterTheirRoomWhenAttached)
{
    auto learned = makeDevice("every", {}, Functionality::none, room);
    learned->attachToThing();
    EXPECT_TRUE(learned->inRoom());
    // Entering by attachment records the add alone, without the sensor batch and the motion call
    // that setInRoom(true) brings.
    EXPECT_EQ(record().roomCalls, std::vector<std::string>{"add 7"});

    auto unlearned = makeDevice("every", {}, Functionality::none, room, 8);
    // Has to be set before attaching, because that is when the device decides whether to enter.
    driverOf(*unlearned).learned = false;
    unlearned->attachToThing();
    EXPECT_FALSE(unlearned->inRoom());

    auto driverless = makeDevice("HL-GONE", {}, Functionality::none, room, 9);
    driverless->attachToThing();
    EXPECT_FALSE(driverless->inRoom());
    // The group is still answered when there is no driver to ask.
    EXPECT_EQ(driverless->group(), "ch_1");
}

TEST_F(DeviceRoom, EnteringTwiceChangesOnce)
{
    auto device = placed({Capability::temperature});
    // The result tells whether anything changed. The device is already inside, so this returns
    // false and leaves no entry in the list below.
    EXPECT_FALSE(device->setInRoom(true));
    EXPECT_TRUE(device->setInRoom(false));
    EXPECT_TRUE(device->setInRoom(true));
    // Both directions keep one order: add or remove first, then the sensors between begin and end,
    // then motion.
    EXPECT_EQ(record().roomCalls,
              (std::vector<std::string>{"remove 7", "begin", "sensor 0 7 true", "end", "motion 7 out", "add 7", "begin",
                                        "sensor 0 7 true", "end", "motion 7 in"}));
}

TEST_F(DeviceRoom, DeletedRoomIsNeverEntered)
{
    auto device = placed({});
    device->setInRoom(false);
    // The device has left by now, so setInRoom(true) would normally succeed; without the room it
    // must report no change.
    room.reset();
    EXPECT_FALSE(device->setInRoom(true));
    EXPECT_FALSE(device->inRoom());
}

TEST_F(DeviceRoom, DriverProblemTakesTheDeviceOutAndNotRespondingDoesNot)
{
    auto device = placed({Capability::powerSwitch});
    // Not responding shows as a problem in the notification but leaves the device in its room.
    device->setResponding(false);
    EXPECT_TRUE(device->inRoom());
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_TRUE(record().notifications.back()["param"]["problem"].asBool());

    device->setProblemFlag(true); // a second kind of problem: nothing visible changes
    EXPECT_FALSE(device->inRoom());
    EXPECT_EQ(record().notifications.size(), 1u);

    // Two problems are cleared one after the other, yet just one more notification may result, now
    // with problem false.
    device->setResponding(true);
    device->setProblemFlag(false);
    EXPECT_TRUE(device->inRoom());
    ASSERT_EQ(record().notifications.size(), 2u);
    EXPECT_FALSE(record().notifications.back()["param"]["problem"].asBool());
    EXPECT_EQ(record().notifications.back()["cmd"], Json::Value("edit"));
}

TEST_F(DeviceRoom, ProblemFlagSendsOneNotification)
{
    auto device = placed({Capability::powerSwitch});
    device->setProblemFlag(true);
    EXPECT_FALSE(device->inRoom());
    // Leaving the room and showing the problem are two effects of one flag, and they must share a
    // notification.
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_TRUE(record().notifications[0]["param"]["problem"].asBool());
}

TEST_F(DeviceRoom, NestedUnregistrationsLeaveOnceAndReturnOnce)
{
    auto device = placed({});
    {
        DeviceTemporaryUnregRoomTransaction outer(*device);
        EXPECT_FALSE(device->inRoom());
        {
            DeviceTemporaryUnregRoomTransaction inner(*device);
        }
        // The end of the inner transaction must not bring the device back while the outer one is
        // alive.
        EXPECT_FALSE(device->inRoom());
    }
    EXPECT_TRUE(device->inRoom());
    EXPECT_EQ(record().roomCalls,
              (std::vector<std::string>{"remove 7", "begin", "end", "motion 7 out", "add 7", "begin", "end",
                                        "motion 7 in"}));

    // The way back depends on the driver: once it is unlearned, the end of the transaction leaves
    // the device outside.
    driverOf(*device).learned = false;
    { DeviceTemporaryUnregRoomTransaction again(*device); }
    EXPECT_FALSE(device->inRoom());
}

TEST_F(DeviceRoom, RoomSetsFollowCapabilitiesAndHeating)
{
    auto light = placed({Capability::powerSwitch, Capability::humidity}, Functionality::lighting);
    light->updateRoomSets(*room);
    // The second number is the device id, as the heater with id 8 shows below. Humidity adds no
    // entry of its own.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"begin", "sensor 7 7 true", "end"}));

    record().roomCalls.clear();
    // The heater is never attached; updateRoomSets works on the room it is given.
    auto heater = makeDevice("every", {Capability::powerSwitch, Capability::targetTemperature},
                             Functionality::heating, room, 8);
    heater->updateRoomSets(*room);
    // Both devices have a power switch, yet the light got entry 7 and the heater gets 1 and 8.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"begin", "sensor 1 8 true", "sensor 8 8 true", "end"}));
}

TEST_F(DeviceRoom, ChangedSensorsReachTheRoomOnlyWhileInIt)
{
    auto device = placed({Capability::temperature, Capability::powerSwitch, Capability::presence});
    {
        DevicePropertyTransaction batch(*device);
        device->markChanged(Property::power);
        device->markChanged(Property::presence);
        device->markChanged(Property::temperature);
    }
    // One batch gives one begin and end pair, with presence before temperature as they were
    // marked. Power adds nothing. Changed values are recorded with false, whereas updateRoomSets
    // records true.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"begin", "sensor 2 7 false", "sensor 0 7 false", "end"}));

    device->setInRoom(false);
    // Leaving records calls itself, so the list is cleared after it and not before.
    record().roomCalls.clear();
    device->markChanged(Property::temperature);
    EXPECT_TRUE(record().roomCalls.empty());
}

TEST_F(DeviceRoom, LearnStateChangeSendsOneEditAfterReenteringTheRoom)
{
    auto device = placed({Capability::powerSwitch});
    // Gives the device a problem flag, so that the zero expected further down shows it was reset.
    device->setResponding(false);
    record().notifications.clear();
    record().roomCalls.clear();
    device->onLearnStateChanged();
    EXPECT_EQ(record().droppedRetries, std::vector<int64_t>{7});
    EXPECT_EQ(device->problemFlags(), 0u);
    EXPECT_EQ(record().ownThings, std::vector<std::string>{"remove 7"}); // not a radio device
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_EQ(record().notifications[0]["cmd"], Json::Value("edit"));
    EXPECT_TRUE(device->inRoom());
    // Out of the room, back in, then the notification's own room batch.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"remove 7", "begin", "end", "motion 7 out", "add 7",
                                                            "begin", "end", "motion 7 in", "begin", "end"}));
}

TEST_F(DeviceRoom, DetachLeavesTheRoom)
{
    auto device = placed({});
    device->detach();
    EXPECT_FALSE(device->inRoom());
    // The same calls as for setInRoom(false), with no return afterwards.
    EXPECT_EQ(record().roomCalls, (std::vector<std::string>{"remove 7", "begin", "end", "motion 7 out"}));
}

} // namespace

#include <nlohmann/json.hpp>

#include "VESK/Message.h"
#include "vesk/VeskService.h"

namespace {

VeskService serviceNamed(const char* name)
{
    // nlohmann::json turns a braced list of pairs that start with strings into an object. The
    // std::string makes + join text; with two plain character pointers it would not compile.
    return VeskService::fromJson({{"name", name}, {"address", std::string("/rt:dev/rn:zw/ad:1/sv:") + name + "/ad:2_1"}});
}

class DeviceServiceEvents : public DeviceFixture {
protected:
    // Flattens each state to text such as "on 1", so that one comparison covers number, order and
    // content.
    std::vector<std::string> sirenStates()
    {
        std::vector<std::string> states;
        for (const auto& s : record().sirenStates) states.push_back((s.on ? "on " : "off ") + std::to_string(s.mode));
        return states;
    }
};

TEST_F(DeviceServiceEvents, SirenControlReportsItsMode)
{
    // The device is a light on purpose: siren_ctrl reports count whatever the functionality.
    auto device = makeDevice("every", {}, Functionality::lighting);
    const VeskService siren = serviceNamed("siren_ctrl");
    device->onServiceEvent(siren, VeskMessage("evt.mode.report", "siren_ctrl", "fire"));
    device->onServiceEvent(siren, VeskMessage("evt.mode.report", "siren_ctrl", "off"));
    device->onServiceEvent(siren, VeskMessage("evt.mode.set", "siren_ctrl", "gas"));
    // A number where the mode should be text: the failure is logged and no state is recorded.
    const auto lines = logOf([&] { device->onServiceEvent(siren, VeskMessage("evt.mode.report", "siren_ctrl", 3)); });
    // "fire" becomes mode 1 and "off" becomes -1, while evt.mode.set is no report and leaves
    // nothing.
    EXPECT_EQ(sirenStates(), (std::vector<std::string>{"on 1", "off -1"}));
    EXPECT_EQ(lines, std::vector<std::string>{"Device: Failed to parse evt.mode.report for service=siren_ctrl"});
}

TEST_F(DeviceServiceEvents, SwitchesOfASirenReportItsPower)
{
    auto siren = makeDevice("every", {Capability::powerSwitch}, Functionality::siren);
    const VeskService binary = serviceNamed("out_bin_switch");
    const VeskService level = serviceNamed("out_lvl_switch");
    siren->onServiceEvent(binary, VeskMessage("evt.binary.report", "out_bin_switch", true));
    siren->onServiceEvent(level, VeskMessage("evt.lvl.report", "out_lvl_switch", 0));
    // The level service also takes a binary report; the reverse, tried next, is ignored.
    siren->onServiceEvent(level, VeskMessage("evt.binary.report", "out_lvl_switch", true));
    siren->onServiceEvent(binary, VeskMessage("evt.lvl.report", "out_bin_switch", 5)); // not its report
    const auto lines = logOf([&] {
        siren->onServiceEvent(level, VeskMessage("evt.lvl.report", "out_lvl_switch", "high"));
        siren->onServiceEvent(binary, VeskMessage("evt.binary.report", "out_bin_switch", 1));
    });
    // Binary true gives "on 0", level 0 gives "off -1", and the binary report of the level service
    // gives "on 0" again.
    EXPECT_EQ(sirenStates(), (std::vector<std::string>{"on 0", "off -1", "on 0"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Device: Failed to parse evt.lvl.report for service=out_lvl_switch",
                                               "Device: Failed to parse evt.binary.report for service=out_bin_switch"}));

    auto light = makeDevice("every", {Capability::powerSwitch}, Functionality::lighting, {}, 8);
    // The siren's three states are still in the record and would spoil the check for the light.
    record().sirenStates.clear();
    light->onServiceEvent(level, VeskMessage("evt.lvl.report", "out_lvl_switch", 0));
    EXPECT_TRUE(record().sirenStates.empty());
}

} // namespace
