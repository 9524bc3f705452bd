// The motion light: switching on presence, switching off after the time-out, and its edits.
#include "tests/data/RoomFixture.h"

#include "tests/support/RequestCapture.h"
#include "util/Json.h"

#include <limits>

using Caps = CapabilitySet;

// A room with a presence sensor (11), a lamp that only switches (12) and a dimmer (13), both of
// them lights. Tests report presence, move the fake clock and read the calls that reached the
// lights. The clock counts seconds from 1000, while time-outs are in milliseconds: 300000 runs out
// at 1000 + 300.
class MotionLightTest : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        room = makeRoom();
        presence = join(*room, 11, Caps{Capability::presence});
        lamp = join(*room, 12, Caps{Capability::powerSwitch}, Functionality::lighting);
        dimmer = join(*room, 13, Caps{Capability::powerSwitch, Capability::dimmer}, Functionality::lighting);
        // The bounds that a stored level is held to when the light is switched on: 150 is sent as
        // 99.
        driver(dimmer).range = {1, 99};
        driver(dimmer).level = 50;
        room->initialize();
    }

    // The driver must hold the new value before the room is told, since the room reads it from the
    // device. The false says that the sensor did not just join or leave.
    void report(bool present)
    {
        driver(presence).present = present;
        room->sensorChanged(RoomSensorKind::presence, presence.get(), false);
    }

    // Each edit is a fresh room edit request; the refusal text, or "" when accepted.
    std::string edit(const std::string& trigger)
    {
        // Drops the answers of earlier edits, so that the first error read below belongs to this
        // one.
        RequestCapture::reset();
        Json::Value data;
        data["cmd"] = "edit";
        data["component"] = "room";
        data["id"] = 4;
        data["param"]["triggers"]["motionLight"] = HL::parseJson(trigger);
        auto request = RequestCapture::requestOf(data);
        const bool ok = room->applyEdit({}, request.get());
        const auto errors = RequestCapture::errorTexts();
        // Only the first error is returned, which lets a test see which of two faults is found
        // first. A refusal without a text gets words of its own, so it cannot pass for an
        // acceptance.
        return ok ? "" : (errors.empty() ? "refused without answer" : errors[0]);
    }

    std::shared_ptr<Room> room;
    std::shared_ptr<Device> presence, lamp, dimmer;
};

// While sleeping, the dimmer gets level 20 and the lamp, which cannot dim, gets null: it is left
// alone. Otherwise both are simply switched on, the dimmer without a level. Both time-outs are
// 300000 ms, five minutes.
TEST_F(MotionLightTest, DefaultsGiveEveryLightOnAndDimmersTwentyWhileSleeping)
{
    EXPECT_EQ(HL::toJsonText(room->motionLight().toJson()),
              R"({"all":{"devices":{"12":"on","13":"on"},"enabled":true,"timeout":300000},)"
              R"("sleep":{"devices":{"12":null,"13":20},"enabled":true,"timeout":300000}})");
}

TEST_F(MotionLightTest, PresenceSwitchesOnAndTheTimeoutSwitchesOff)
{
    report(true);
    EXPECT_EQ(takeCalls(lamp), std::vector<std::string>{"switchPower on"});
    EXPECT_EQ(takeCalls(dimmer), std::vector<std::string>{"switchPower on"});
    report(false);
    // One second before the deadline nothing may have happened yet; the next step reaches it
    // exactly.
    FakeClock::runUntil(environment.callbackService, 1000 + 299);
    EXPECT_TRUE(takeCalls(lamp).empty());
    FakeClock::runUntil(environment.callbackService, 1000 + 300);
    EXPECT_EQ(takeCalls(lamp), std::vector<std::string>{"switchPower off"});
    EXPECT_EQ(takeCalls(dimmer), std::vector<std::string>{"switchPower off"});
    // Absence reported again after switching off must not start another time-out, which would send
    // a second "off" by 1000 + 900.
    report(false);
    FakeClock::runUntil(environment.callbackService, 1000 + 900);
    EXPECT_TRUE(takeCalls(lamp).empty()) << "switched off stays off until presence returns";
}

TEST_F(MotionLightTest, UnknownPresenceNeitherSwitchesNorStartsTheTimeout)
{
    report(true);
    takeCalls(lamp);
    report(false);
    // The absence just reported would switch off at 1000 + 300. Once presence is unknown that no
    // longer happens: at 1000 + 600 the lamp still has no call.
    driver(presence).learned = false;
    room->sensorChanged(RoomSensorKind::presence, presence.get(), false);
    FakeClock::runUntil(environment.callbackService, 1000 + 600);
    EXPECT_TRUE(takeCalls(lamp).empty());
}

TEST_F(MotionLightTest, SleepModeDimsAndAShorterTimeoutThatPassedSwitchesOffAtOnce)
{
    // Only the sleeping time-out becomes 60 s; the other keeps its 300 s.
    ASSERT_EQ(edit(R"({"sleep":{"timeout":60000}})"), "");
    report(true);
    takeCalls(lamp);
    takeCalls(dimmer);
    report(false);
    // 120 s of absence lie between the two time-outs: too few for the 300 s in force, but past the
    // 60 s of the sleeping trigger.
    FakeClock::runUntil(environment.callbackService, 1000 + 120);
    EXPECT_TRUE(takeCalls(lamp).empty());
    environment.mode = HouseModeCode::sleep;
    // The clock does not move here: the change of mode itself must find that 120 s exceed 60 s and
    // switch off.
    environment.hub.publishHouseModeChanged(HouseModeCode::home, HouseModeCode::sleep);
    EXPECT_TRUE(takeCalls(lamp).empty()) << "the sleeping trigger leaves a light without action alone";
    EXPECT_EQ(takeCalls(dimmer), std::vector<std::string>{"switchPower off"});
    report(true);
    EXPECT_EQ(takeCalls(dimmer), std::vector<std::string>{"setLevel 20"});
}

// Each refusal names the first fault found. Members are checked by name, not as written: in the
// last row "enabled" is refused before the unknown "zzz". A device's action depends on the light
// and on the trigger: "all" takes no level even for a dimmer, and "sleep" demands one from it.
TEST_F(MotionLightTest, EditsAreValidatedInNameOrderAndStored)
{
    const std::pair<const char*, const char*> refusals[] = {
        {"[]", "room.triggers.motionLight trigger must be an object"},
        {R"({"day":{}})", "the only valid subtriggers of room.triggers.motionLight are 'all' and 'sleep'"},
        {R"({"all":1})", "subtriggers in room.triggers.motionLight must be objects"},
        {R"({"all":{"enabled":1}})", "room.triggers.motionLight.<trigger>.enabled must be true or false"},
        {R"({"all":{"timeout":-1}})", "room.triggers.motionLight.<trigger>.timeout must be null or a non-negative integer"},
        {R"({"all":{"timeout":1.5}})", "room.triggers.motionLight.<trigger>.timeout must be null or a non-negative integer"},
        {R"({"all":{"colour":1}})", "no such property: room.triggers.motionLight.all.colour"},
        {R"({"all":{"devices":[]}})", "light actions must be an object"},
        {R"({"all":{"devices":{"11":"on"}}})", "'11' is not a light in the room"},
        {R"({"all":{"devices":{"12":"off"}}})", "light 12 has invalid action='off'."},
        {R"({"all":{"devices":{"12":5}}})", "light 12 has a dimValue, but is not dimmable."},
        {R"({"sleep":{"devices":{"13":150}}})", "light 13 has invalid dimValue=150."},
        {R"({"sleep":{"devices":{"13":0}}})", "light 13 has invalid dimValue=0."},
        {R"({"all":{"devices":{"13":40}}})", "light 13 has dimValue, but this trigger does not dim lights."},
        {R"({"sleep":{"devices":{"13":"on"}}})", "light 13 is dimmable and must have a dimValue for this trigger."},
        {R"({"sleep":{"devices":{"12":true}}})", "light 12 has invalid action."},
        {R"({"all":{"zzz":1,"enabled":"x"}})", "room.triggers.motionLight.<trigger>.enabled must be true or false"},
    };
    // Compared again after all the refusals, so that an edit which changes something before it is
    // refused fails here.
    const std::string before = HL::toJsonText(room->motionLight().toJson());
    for (const auto& [trigger, text] : refusals) EXPECT_EQ(edit(trigger), text) << trigger;
    EXPECT_EQ(HL::toJsonText(room->motionLight().toJson()), before);

    EXPECT_EQ(edit(R"({"all":{"timeout":null,"enabled":false},"sleep":{"devices":{"12":"on","13":40}}})"), "");
    // A null time-out is stored as the text "null" and comes back as -1 in the room made below.
    EXPECT_EQ(room->properties().get("motionLight.all.timeout"), "null");
    EXPECT_EQ(room->properties().get("motionLight.all.enabled"), "false");
    EXPECT_EQ(room->properties().get("motionLight.sleep.devices"), R"({"12":"on","13":40})");
    EXPECT_EQ(lastNotification()["cmd"], "edit");
    EXPECT_EQ(lastNotification()["changes"]["triggers"]["motionLight"]["all"]["timeout"], Json::Value());
    // Property writes are deferred; without the flush the second room would be built from rows
    // that lack them.
    database->deferredActions().flush();
    auto again = makeRoom();
    EXPECT_EQ(again->motionLight().all().timeout, -1);
    EXPECT_FALSE(again->motionLight().all().enabled);
}

TEST_F(MotionLightTest, RestoreClampsStoredLevelsAtSwitchOnAndDropsOffEntries)
{
    // Set directly on the properties, past the checks of an edit, which would refuse "off", 0 and
    // 150.
    room->properties().set("motionLight.sleep.devices", R"({"12":"off","13":150})");
    room->properties().set("motionLight.all.devices", R"({"12":0,"99":"on"})");
    room->motionLight().restoreDevices();
    // The 0 of the lamp becomes null, device 99 is not in the room and is dropped, and the dimmer,
    // missing from the stored text, gets its default "on".
    EXPECT_EQ(HL::toJsonText(room->motionLight().all().devices), R"({"12":null,"13":"on"})");
    // The 150 is kept in the map and only held to the range when it is sent, as the 99 below
    // shows.
    EXPECT_EQ(HL::toJsonText(room->motionLight().sleep().devices), R"({"12":null,"13":150})");
    environment.mode = HouseModeCode::sleep;
    report(true);
    EXPECT_EQ(takeCalls(dimmer), std::vector<std::string>{"setLevel 99"});
    EXPECT_TRUE(takeCalls(lamp).empty());

    // A bare number in place of a map is taken as the level of the dimmer.
    room->properties().set("motionLight.sleep.devices", "35");
    room->motionLight().restoreDevices();
    EXPECT_EQ(room->motionLight().sleep().devices["13"], 35);
}

TEST_F(MotionLightTest, LightsJoiningAndLeavingChangeBothMaps)
{
    auto sensorOnly = join(*room, 14, Caps{Capability::temperature});
    // Offered to the motion light directly, a device that is no light must still stay out of its
    // maps.
    room->motionLight().deviceInRoom(*sensorOnly, true);
    EXPECT_FALSE(room->motionLight().all().devices.isMember("14"));
    room->removeDevice(*dimmer);
    room->motionLight().deviceInRoom(*dimmer, false);
    EXPECT_FALSE(room->motionLight().sleep().devices.isMember("13"));
    // The stored map follows the one in memory, so the dimmer does not return with the next
    // restore.
    EXPECT_EQ(room->properties().get("motionLight.all.devices"), R"({"12":"on"})");
    EXPECT_EQ(lastNotification()["cmd"], "edit");
}

TEST_F(MotionLightTest, TheLargestTimeoutHoldsTheDeadlineInsteadOfOverflowing)
{
    // The largest 64-bit value in milliseconds. Added to the current time it would overflow, and a
    // deadline wrapped into the past would switch the lights off at once; it has to stay at the
    // far end instead.
    ASSERT_EQ(edit(R"({"all":{"timeout":9223372036854775807}})"), "");
    report(true);
    takeCalls(lamp);
    report(false);
    FakeClock::runUntil(environment.callbackService, 1000 + 100000);
    EXPECT_TRUE(takeCalls(lamp).empty());
}
