// The blind's travel model on a clock the test moves, with an actuator that records what the
// model sends, stores and reports.
#include "driver/eltako/BlindTravel.h"

#include "tests/driver/CommandHex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Eltako::BlindTravel;
using State = BlindTravel::State;
using Direction = BlindTravel::Direction;
using End = BlindTravel::End;

class RecordingActuator : public BlindTravel::Actuator {
public:
    bool send(const BlindTravel::Command& command) override
    {
        events.push_back("send " + hex(command));
        return gatewayTakes;
    }
    void storePosition(int currentMs) override { events.push_back("store " + std::to_string(currentMs)); }
    void reportMoveState() override { events.push_back("moveState"); }
    void reportPosition() override { events.push_back("position"); }
    void publishLevel(int level) override { events.push_back("level " + std::to_string(level)); }
    void timerArmed() override { polled = true; }
    void timerDisarmed() override { polled = false; }
    std::int64_t nowMs() const override { return now; }

    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    std::vector<std::string> events;
    std::int64_t now = 1000000;
    bool gatewayTakes = true;
    bool polled = false;
};

using Events = std::vector<std::string>;
const Events atRest(int storedMs, int level)
{
    return {"store " + std::to_string(storedMs), "moveState", "position", "level " + std::to_string(level)};
}

class BlindTravelTest : public ::testing::Test {
protected:
    // A blind at rest at the position; the test's clock then moves in steps of passes.
    BlindTravel& blindAt(int storedMs)
    {
        travel.emplace(actuator, storedMs);
        return *travel;
    }

    // The clock moves on and the per-pass hook runs, as long as the model keeps it.
    void pass(std::int64_t ms)
    {
        actuator.now += ms;
        if (actuator.polled) travel->onTimer();
    }

    RecordingActuator actuator;
    std::optional<BlindTravel> travel;
};

TEST(BlindTravelRunTest, RunTimesAndTheirCommands)
{
    const struct {
        int currentMs, targetMs, seconds;
    } cases[] = {
        {0, 15000, 15},      // half way up
        {15000, 30000, 30},  // to the top: always a full run
        {600, 0, -30},       // to the bottom: always a full run
        {0, 1500, 2},        // 1.5 s up rounds up
        {0, 1499, 1},        //
        {30000, 7500, -22},  // down drops the fraction
        {5000, 3300, -1},    //
        {0, 300, 0},         // too short to run
        {500, 0, 0},         //
        {1000, 500, 0},      //
        {INT_MIN, 15000, 30}, // an unusable stored position does not overflow
        {INT_MAX, 15000, -30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlindTravel::runSeconds(c.currentMs, c.targetMs), c.seconds) << c.currentMs << " -> " << c.targetMs;
    EXPECT_EQ(hex(BlindTravel::runCommand(15)), "00 0F 01 08");
    EXPECT_EQ(hex(BlindTravel::runCommand(-30)), "00 1E 02 08");
    EXPECT_EQ(hex(BlindTravel::stopCommand), "00 00 00 08");
}

TEST(BlindTravelValuesTest, PositionShutterAndConversions)
{
    const struct {
        int ms, percent;
        ShutterState shutter;
    } cases[] = {
        {15000, 50, ShutterState::open}, {29999, 99, ShutterState::open}, {299, 0, ShutterState::open},
        {200, 0, ShutterState::open},    {199, 0, ShutterState::closed},  {-500, -1, ShutterState::closed},
        {30000, 100, ShutterState::open},
    };
    for (const auto& c : cases) {
        RecordingActuator actuator;
        const BlindTravel travel(actuator, c.ms);
        EXPECT_EQ(travel.position(), c.percent) << c.ms;
        EXPECT_EQ(travel.target(), c.percent) << c.ms;
        EXPECT_EQ(travel.shutterState(), c.shutter) << c.ms;
        EXPECT_EQ(travel.moveState(), SimpleBlindMoveState::stopped);
        EXPECT_TRUE(actuator.events.empty()); // nothing sent or reported at construction
    }
    EXPECT_EQ(BlindTravel::percentToMs(40), 12000);
    EXPECT_EQ(BlindTravel::msToPercent(12000), 40);
}

TEST_F(BlindTravelTest, RunOfItsOwnEndsWithTheTravelReport)
{
    BlindTravel& blind = blindAt(0);
    EXPECT_TRUE(blind.runTo(50));
    EXPECT_EQ(actuator.take(), Events{"send 00 0F 01 08"});
    EXPECT_EQ(blind.state(), State::Starting);
    EXPECT_EQ(blind.runMs(), 15000);
    EXPECT_EQ(blind.timerMs(), 600);
    EXPECT_FALSE(blind.isMoving());

    blind.onMoving(Direction::up);
    EXPECT_EQ(blind.state(), State::Running);
    EXPECT_EQ(blind.timerMs(), 15600);
    EXPECT_EQ(actuator.take(), Events{"moveState"});
    EXPECT_EQ(blind.moveState(), SimpleBlindMoveState::opening);
    EXPECT_EQ(blind.target(), 50);

    pass(15000);
    EXPECT_EQ(blind.state(), State::Running);
    testing::internal::CaptureStdout();
    blind.onTravelReport(15000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Updating position. current=0, delta=15000, new=15000\n");
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(actuator.take(), atRest(15000, 50));
    EXPECT_EQ(blind.moveState(), SimpleBlindMoveState::stopped);
    EXPECT_FALSE(actuator.polled);
}

TEST_F(BlindTravelTest, MissingReportsAreReplacedByTimeOuts)
{
    BlindTravel& blind = blindAt(0);
    ASSERT_TRUE(blind.runTo(50));
    actuator.take();
    pass(600);
    EXPECT_EQ(blind.state(), State::Starting); // strictly longer than the wait
    pass(1);
    EXPECT_EQ(blind.state(), State::Running);
    EXPECT_EQ(actuator.take(), Events{"moveState"});
    pass(15600);
    EXPECT_EQ(blind.state(), State::Running);
    pass(1);
    // The whole commanded run is taken as done, which is on target.
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(blind.currentMs(), 15000);
    EXPECT_EQ(actuator.take(), atRest(15000, 50));
    EXPECT_FALSE(actuator.polled);
}

TEST_F(BlindTravelTest, RunsThatAreNotSent)
{
    BlindTravel& blind = blindAt(0);
    EXPECT_TRUE(blind.runTo(1)); // 300 ms: no run, at rest without reports
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_TRUE(actuator.take().empty());

    for (int level : {101, -1}) {
        EXPECT_FALSE(blind.runTo(level));
        EXPECT_EQ(blind.targetMs(), 300);
        EXPECT_TRUE(actuator.take().empty());
    }

    actuator.gatewayTakes = false;
    EXPECT_FALSE(blind.runTo(50));
    EXPECT_EQ(actuator.take(), Events{"send 00 0F 01 08"}); // nothing stored or reported
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_FALSE(actuator.polled);
}

TEST_F(BlindTravelTest, NewTargetWhileMovingStopsThenRunsFromTheCorrectedPosition)
{
    BlindTravel& blind = blindAt(0);
    ASSERT_TRUE(blind.runTo(100));
    blind.onMoving(Direction::up);
    actuator.take();

    EXPECT_TRUE(blind.runTo(40));
    EXPECT_EQ(blind.state(), State::AwaitingStopReport);
    EXPECT_EQ(actuator.take(), (Events{"send 00 00 00 08", "position", "level 0"}));
    EXPECT_EQ(blind.timerMs(), 1000);

    EXPECT_TRUE(blind.runTo(20)); // only the target changes; the timer keeps running
    EXPECT_TRUE(actuator.take().empty());
    EXPECT_EQ(blind.targetMs(), 6000);

    blind.onTravelReport(9000);
    // 9000 -> 6000: a run of 3 s down.
    EXPECT_EQ(blind.state(), State::Starting);
    EXPECT_EQ(actuator.take(), Events{"send 00 03 02 08"});
    blind.onTravelReport(-3000);
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(actuator.take(), atRest(6000, 20));
}

TEST_F(BlindTravelTest, StopReportThatNeverComes)
{
    BlindTravel& blind = blindAt(15000);
    ASSERT_TRUE(blind.runTo(100));
    blind.onMoving(Direction::up);
    ASSERT_TRUE(blind.runTo(50));
    actuator.take();
    pass(1001);
    // The position stays as it was, on the new target.
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(actuator.take(), atRest(15000, 50));
}

// A move stopped without its travel report counts as far as it ran until the stop.
TEST_F(BlindTravelTest, LostStopReportLeavesThePositionTheElapsedTimeImplies)
{
    BlindTravel& blind = blindAt(0);
    ASSERT_TRUE(blind.runTo(100));
    blind.onMoving(Direction::up);
    pass(10000);
    ASSERT_TRUE(blind.runTo(20));
    actuator.take();
    pass(1001);
    // 10 s up, then 4 s down to 6000 ms.
    EXPECT_EQ(blind.currentMs(), 10000);
    EXPECT_EQ(blind.state(), State::Starting);
    EXPECT_EQ(actuator.take(), Events{"send 00 04 02 08"});

    // Stopped 3 s into that run, and again no report.
    blind.onMoving(Direction::down);
    pass(3000);
    ASSERT_TRUE(blind.stopMoving());
    pass(601);
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(blind.currentMs(), 7000);

    // A move at the actuator, then our stop: the same.
    blind.onMoving(Direction::up);
    pass(2000);
    ASSERT_TRUE(blind.stopMoving());
    pass(601);
    EXPECT_EQ(blind.currentMs(), 9000);
}

TEST_F(BlindTravelTest, StopWhileRunningStopsTwiceUnlessTheReportComesFirst)
{
    BlindTravel& blind = blindAt(0);
    EXPECT_TRUE(blind.stopMoving());
    EXPECT_EQ(actuator.take(), Events{"send 00 00 00 08"});
    EXPECT_EQ(blind.state(), State::Idle);

    ASSERT_TRUE(blind.runTo(100));
    blind.onMoving(Direction::up);
    actuator.take();
    EXPECT_TRUE(blind.stopMoving());
    EXPECT_EQ(blind.state(), State::Stopping);
    EXPECT_EQ(actuator.take(), Events{"send 00 00 00 08"});
    pass(601);
    Events expected{"send 00 00 00 08"};
    for (const std::string& event : atRest(0, 0)) expected.push_back(event);
    EXPECT_EQ(actuator.take(), expected);

    ASSERT_TRUE(blind.runTo(100));
    blind.onMoving(Direction::up);
    ASSERT_TRUE(blind.stopMoving());
    actuator.take();
    blind.onTravelReport(4000);
    EXPECT_EQ(actuator.take(), atRest(4000, 13));
    EXPECT_FALSE(actuator.polled);
}

TEST_F(BlindTravelTest, StopThatIsNotSentWaitsForTheNextEvent)
{
    BlindTravel& blind = blindAt(0);
    ASSERT_TRUE(blind.runTo(100));
    actuator.gatewayTakes = false;
    EXPECT_FALSE(blind.stopMoving());
    EXPECT_EQ(blind.state(), State::Stopping);
    EXPECT_FALSE(actuator.polled);
    actuator.gatewayTakes = true;
    EXPECT_TRUE(blind.runTo(60)); // Stopping takes a new target as a new run
    EXPECT_EQ(blind.state(), State::Starting);
}

TEST_F(BlindTravelTest, OutsideMoveHeadsForItsEnd)
{
    BlindTravel& blind = blindAt(12000);
    blind.onMoving(Direction::down);
    EXPECT_EQ(blind.state(), State::ExternalMove);
    EXPECT_EQ(actuator.take(), (Events{"moveState", "position", "level 40"}));
    EXPECT_EQ(blind.moveState(), SimpleBlindMoveState::closing);
    EXPECT_EQ(blind.target(), 0);
    EXPECT_TRUE(actuator.polled);

    blind.onEndPosition(End::bottom);
    EXPECT_EQ(blind.currentMs(), 0);
    EXPECT_EQ(actuator.take(), atRest(0, 0));

    blind.onMoving(Direction::up);
    actuator.take();
    blind.onEndPosition(End::top);
    EXPECT_EQ(actuator.take(), atRest(30000, 100));

    // Heading for the end it already stands at: moving, but neither up nor down.
    blind.onMoving(Direction::up);
    EXPECT_EQ(blind.moveState(), SimpleBlindMoveState::none);
    blind.onTravelReport(-6000);
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(blind.currentMs(), 24000);
}

// A move at the actuator whose end report is lost, as after a teach-in, whose run the
// actuator starts: after a full run's time it is over, at the end it headed for.
TEST_F(BlindTravelTest, OutsideMoveEndsAfterAFullRunsTime)
{
    for (const int storedMs : {15000, 0}) {
        BlindTravel& blind = blindAt(storedMs);
        blind.onMoving(Direction::down);
        actuator.take();
        pass(BlindTravel::fullTravelMs);
        EXPECT_EQ(blind.state(), State::ExternalMove) << storedMs;
        pass(1);
        EXPECT_EQ(blind.state(), State::Idle) << storedMs;
        EXPECT_EQ(blind.moveState(), SimpleBlindMoveState::stopped) << storedMs;
        EXPECT_EQ(actuator.take(), atRest(0, 0)) << storedMs;
        EXPECT_FALSE(actuator.polled) << storedMs;
    }
}

// The end the actuator reports is where the blind is, whatever the model believed: at rest,
// and in a run of the hub's own, which then goes on toward its target from that end.
TEST_F(BlindTravelTest, EndPositionSetsTheEndInEveryState)
{
    BlindTravel& blind = blindAt(12000);
    blind.onEndPosition(End::top);
    EXPECT_EQ(blind.currentMs(), 30000);
    EXPECT_EQ(actuator.take(), atRest(30000, 100));

    blind.onEndPosition(End::bottom);
    EXPECT_EQ(blind.currentMs(), 0);
    ASSERT_TRUE(blind.runTo(60));
    blind.onMoving(Direction::up);
    actuator.take();
    blind.onEndPosition(End::top);
    EXPECT_EQ(blind.position(), 100);
    EXPECT_EQ(actuator.take(), Events{"send 00 0C 02 08"});

    blind.onMoving(Direction::down);
    ASSERT_TRUE(blind.stopMoving());
    blind.onEndPosition(End::bottom);
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(blind.position(), 0);
}

TEST_F(BlindTravelTest, RunToAnEndEndsWithTheEndReport)
{
    BlindTravel& blind = blindAt(15000);
    ASSERT_TRUE(blind.runTo(0));
    EXPECT_EQ(actuator.take(), Events{"send 00 1E 02 08"});
    blind.onMoving(Direction::down);
    blind.onEndPosition(End::bottom); // the commanded run, clamped, reaches the end
    EXPECT_EQ(blind.currentMs(), 0);
    EXPECT_EQ(blind.state(), State::Idle);
    EXPECT_EQ(actuator.take(), (Events{"moveState", "store 0", "moveState", "position", "level 0"}));
}

TEST_F(BlindTravelTest, TravelReportsStayWithinTheEnds)
{
    const struct {
        int startMs, travelMs, endMs;
    } cases[] = {{30000, -40000, 0}, {0, 40000, 30000}, {INT_MAX, 1000, 30000}, {INT_MIN, -1000, 0}};
    for (const auto& c : cases) {
        BlindTravel& blind = blindAt(c.startMs);
        blind.onTravelReport(c.travelMs);
        EXPECT_EQ(blind.currentMs(), c.endMs) << c.startMs << " + " << c.travelMs;
    }
}

TEST_F(BlindTravelTest, MoveCommands)
{
    BlindTravel& blind = blindAt(15000);
    EXPECT_TRUE(blind.move(SimpleBlindMoveState::opening));
    EXPECT_EQ(actuator.take(), Events{"send 00 1E 01 08"});
    EXPECT_TRUE(blind.move(SimpleBlindMoveState::stopped));
    EXPECT_EQ(blind.state(), State::Stopping);
    EXPECT_TRUE(blind.move(SimpleBlindMoveState::closing));
    EXPECT_EQ(blind.targetMs(), 0);
    EXPECT_FALSE(blind.move(SimpleBlindMoveState::none));
}

} // namespace
