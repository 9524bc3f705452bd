// The siren handler: starting and stopping the sirens of the "sirens" group, all or by
// area, the sensors that raised the alarm, and the set of sirens still to confirm.
#include "tests/FireAlarm/FireAlarmFixture.h"

#include "triggers/SirenHandler.h"

namespace {

using Strings = std::vector<std::string>;
using State = SirenHandler::State;

// Each set decides which commands the fixture's devices receive. A siren gets trigger and silence,
// while the switched siren 42 gets switchPower on and off, so the expected lists mix both forms.
const CapabilitySet siren{Capability::siren};
const CapabilitySet powerSwitch{Capability::powerSwitch};

// Sirens 41 (area 1, bedroom), 42 (a switched siren in area 2), 43 (area 1, excluded from
// the group), 44 (hall, no area), 45 (area 1).
class SirenHandlerTest : public FireAlarmFixture {
protected:
    void SetUp() override
    {
        FireAlarmFixture::SetUp();
        loadHome({{41, siren, 11}, {42, powerSwitch, 12, "siren"}, {43, siren, 11}, {44, siren, 15}, {45, siren, 11}});
        // Without this edit 43 would join the group and appear in the expected commands of
        // triggerAll() and of area 1.
        ASSERT_TRUE(edit(R"({"sirens": {"43": {"siren": null}}})"));
    }

    // Reading takes the recorded commands away, so a second call lists just what was sent since
    // the first. Commands come back in the order of the ids given here.
    Strings sent() { return commands({41, 42, 43, 44, 45}); }
    std::vector<int64_t> pending() const
    {
        std::vector<int64_t> ids;
        // Asks about 43 too, so an excluded siren that was awaited by mistake would show up.
        for (const int64_t id : {41, 42, 43, 44, 45}) {
            if (handler.isPending(id)) ids.push_back(id);
        }
        return ids;
    }

    // Built with the fixture object, before SetUp() loads the home, and new for each test, so no
    // started or awaited siren carries over.
    SirenHandler handler{sharedStore()};
};

TEST_F(SirenHandlerTest, AllSirensStartAndTheirReportsConfirmThem)
{
    handler.triggerAll(service->sirens);
    EXPECT_EQ(sent(), (Strings{"41 trigger 1 ", "42 switchPower on", "44 trigger 1 ", "45 trigger 1 "}));
    EXPECT_EQ(handler.state(), State::sounding);
    EXPECT_EQ(pending(), (std::vector<int64_t>{41, 42, 44, 45}));
    EXPECT_EQ(handler.sirensLeft(), 4u);

    handler.onSirenState(device(41), false);
    handler.onSirenState(device(43), true);
    EXPECT_EQ(handler.sirensLeft(), 4u) << "a report of off, or of a siren not awaited, changes nothing";
    // Three of the four awaited sirens confirm and the state must hold. The report of 45 empties
    // the set and turns it idle.
    for (const int64_t id : {41, 42, 44}) handler.onSirenState(device(id), true);
    EXPECT_EQ(handler.state(), State::sounding);
    handler.onSirenState(device(45), true);
    EXPECT_EQ(handler.state(), State::idle);
    EXPECT_TRUE(handler.allConfirmed());
}

TEST_F(SirenHandlerTest, ASirenThatRaisedTheAlarmIsNotStartedAndItsAlarmConfirmsIt)
{
    // 41 is already sounding as a sensor, so triggerAll() neither commands nor awaits it. 44
    // raises its alarm after being commanded, which confirms it like a report of on: {42, 44, 45}
    // becomes {42, 45}.
    handler.sensorTriggered(device(41));
    handler.triggerAll(service->sirens);
    EXPECT_EQ(sent(), (Strings{"42 switchPower on", "44 trigger 1 ", "45 trigger 1 "}));
    handler.sensorTriggered(device(44));
    EXPECT_EQ(pending(), (std::vector<int64_t>{42, 45}));
    handler.sensorSilenced(device(41));
    handler.stop();
    EXPECT_EQ(sent(), (Strings{"42 switchPower off", "44 silence ", "45 silence "}))
        << "a sensor silenced at its button is no longer told to silence";
}

TEST_F(SirenHandlerTest, TriggeringWhileSoundingKeepsThePendingSetAndStartsOnlyTheRest)
{
    // The driver refuses the first command to 44. The second triggerAll() therefore has just 44
    // left to start, and 41, already confirmed, is not awaited again.
    driverOf(44).accepts = false;
    handler.triggerAll(service->sirens);
    handler.onSirenState(device(41), true);
    forgetCommands({41, 42, 43, 44, 45});
    driverOf(44).accepts = true;
    handler.triggerAll(service->sirens);
    EXPECT_EQ(sent(), Strings{"44 trigger 1 "});
    EXPECT_EQ(pending(), (std::vector<int64_t>{42, 44, 45}));
}

TEST_F(SirenHandlerTest, AnAreaStartsOnlyItsSirensWithTheRoomType)
{
    handler.triggerArea(service->sirens, HL::RoomType::fromText("bed"), 1);
    EXPECT_EQ(sent(), (Strings{"41 trigger 1 bed", "45 trigger 1 bed"}));
    EXPECT_EQ(handler.state(), State::sounding);
    // An area of -1 stands for no area. 44 has none, yet it does not match.
    handler.triggerArea(service->sirens, HL::RoomType(), -1);
    EXPECT_EQ(sent(), Strings{}) << "sirens without an area are never started by area";

    // While sirens of a stop are still to confirm, the state stays stopped and the new
    // sirens are not awaited.
    handler.onSirenState(device(41), true);
    // With both sirens of area 1 confirmed, the stop below fills the awaited set again with 41 and
    // 45, this time for reports of off.
    handler.onSirenState(device(45), true);
    handler.stop();
    EXPECT_EQ(sent(), (Strings{"41 silence ", "45 silence "}));
    handler.triggerArea(service->sirens, HL::RoomType::fromText("kitchen"), 2);
    EXPECT_EQ(sent(), Strings{"42 switchPower on"});
    EXPECT_EQ(handler.state(), State::stopped);
    EXPECT_EQ(pending(), (std::vector<int64_t>{41, 45}));
}

TEST_F(SirenHandlerTest, StoppingAnAreaLeavesTheOtherSirens)
{
    handler.triggerAll(service->sirens);
    // 43 raises an alarm but lies outside the group, so neither stopArea(1) nor stop() commands
    // it, although it is in area 1.
    handler.sensorTriggered(device(43));
    forgetCommands({41, 42, 43, 44, 45});
    handler.stopArea(1);
    EXPECT_EQ(sent(), (Strings{"41 silence ", "45 silence "}));
    EXPECT_EQ(handler.state(), State::sounding) << "sirens of other areas are still to confirm";
    handler.stopArea(-1);
    EXPECT_EQ(sent(), Strings{}) << "a siren started for all without an area stops only with all";
    // 41 and 45 were silenced by stopArea() and are not commanded again, so this stop awaits 42
    // and 44 alone.
    handler.stop();
    EXPECT_EQ(sent(), (Strings{"42 switchPower off", "44 silence "}));
    EXPECT_EQ(pending(), (std::vector<int64_t>{42, 44}));
    handler.onSirenState(device(42), false);
    handler.onSirenState(device(44), false);
    EXPECT_EQ(handler.state(), State::idle);
}

TEST_F(SirenHandlerTest, StoppingWithoutSirensLeavesNothingToConfirm)
{
    handler.stop();
    // The state stays stopped although no report will come to turn it idle. Whether sirens are
    // still awaited is told by allConfirmed(), not by the state.
    EXPECT_EQ(handler.state(), State::stopped);
    EXPECT_TRUE(handler.allConfirmed());
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(SirenHandlerTest, ResetKeepsTheStartedSirensForALaterStop)
{
    handler.triggerAll(service->sirens);
    // Clears the state and the awaited set but not the record of started sirens, from which stop()
    // takes its four commands.
    handler.reset();
    EXPECT_EQ(handler.state(), State::idle);
    EXPECT_TRUE(handler.allConfirmed());
    forgetCommands({41, 42, 43, 44, 45});
    handler.stop();
    EXPECT_EQ(sent(), (Strings{"41 silence ", "42 switchPower off", "44 silence ", "45 silence "}));
}

TEST_F(SirenHandlerTest, ADeletedSirenIsNoLongerAwaitedNorStopped)
{
    handler.triggerAll(service->sirens);
    for (const int64_t id : {41, 42, 45}) handler.onSirenState(device(id), true);
    // Deleting the last awaited siren has the effect of its confirmation. The later stop() leaves
    // 44 out as well.
    handler.deviceDeleted(44);
    EXPECT_EQ(handler.state(), State::idle) << "it was the last one awaited";
    handler.stop();
    EXPECT_EQ(pending(), (std::vector<int64_t>{41, 42, 45}));
}

// Sirens whose drivers report at once, and whose reports set off more work on the handler
// while it walks its sirens.
TEST_F(SirenHandlerTest, SirensReportingAtOnceAreSafe)
{
    for (const int64_t id : {41, 42, 44, 45}) {
        // The hook runs inside the handler's own call to the driver, so what follows re-enters the
        // handler in the middle of its walk.
        driverOf(id).afterCommand = [this, id] {
            const bool on = driverOf(id).calls.back().starts_with("trigger") || driverOf(id).calls.back() == "switchPower on";
            handler.onSirenState(device(id), on);
            handler.deviceDeleted(id); // the siren being walked
            // Removes a siren other than the one being walked: 45, still ahead, while 41 is
            // commanded, and 41, already passed, for the others.
            handler.deviceDeleted(id == 41 ? 45 : 41);
            // Starts sirens in the middle of a stop, so the set can also grow during the walk. The
            // nested start reports on and does not come back here, which ends the recursion.
            if (!on) handler.triggerArea(service->sirens, HL::RoomType(), 2);
        };
    }
    handler.triggerAll(service->sirens);
    handler.stop();
    handler.stopArea(2);
    SUCCEED() << "no use of freed memory";
}

} // namespace
