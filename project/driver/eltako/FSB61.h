#pragma once

#include "enocean/DriverLegacy.h"
#include "util/MilliClock.h"

#include <cstdint>

// The blind actuator "FSB61", taught in to a hub sender ID. It reports only that its motor
// started, that it reached an end, or how long it ran before it stopped; so the driver keeps
// the position itself, as milliseconds of upward travel from the bottom ("msCurrentFromBottom",
// stored whenever the blind comes to rest), and reaches a level by timed runs corrected by
// those reports and by time-outs.
class ELTAKO_FSB61 final : public EnOcean::DriverLegacy, public ::Driver::SimpleBlind, public ::Driver::Blind {
public:
    enum class State : int {
        Idle = 0,
        Starting = 1,
        Running = 2,
        Interrupting = 3,
        AwaitingStopReport = 4,
        CheckingTarget = 5,
        ExternalMove = 6,
        Finished = 7,
        Stopping = 8,
    };
    enum class Direction { Up, Down };
    enum class End { Bottom, Top };

    ELTAKO_FSB61(Device& device, std::shared_ptr<StoredProperties> properties);

    const CapabilitySet& capabilities() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    HL::View<ServiceEntry> thingServices() const override;
    void dispatch() override;
    void onCommand(const VeskCommand& command, HL::StringView payload) override;
    bool onPacket(const Packet& packet, EnOcean::Address address) override;

    SimpleBlindMoveState moveState() const override;
    ShutterState shutterState() const override;
    bool move(SimpleBlindMoveState state) override;
    bool setLevel(int level) override { return runTo(level); }
    int position() const override;
    LevelRange levelRange() const override { return {0, 100}; }
    int target() const override;

    bool runTo(int level);
    bool stopMoving();
    void onMoving(Direction direction);
    void onEndPosition(End end);
    void onTravelReport(int travelMs);
    void onTimer();
    bool isMoving() const;
    State travelState() const { return state; }

private:
    bool setState(State next);
    bool enter(State next);
    void learnCompleted();
    void startTimer(int durationMs);
    void stopTimer();
    // The whole seconds of the run toward the target; 0 when none is needed.
    int runSeconds() const;
    void updatePosition(int travelMs);
    void savePosition();
    void report();
    bool send(std::uint8_t db2, std::uint8_t db1);
    int msToPercent(int ms) const { return ms * 100 / fullTravelMs; }
    int percentToMs(int percent) const { return fullTravelMs * percent / 100; }

    State state = State::Idle;
    int currentMs;
    int targetMs;
    int runMs = 0;
    const int fullTravelMs = 30000;
    bool timerArmed = false;
    int timerMs = 0;
    HL::MilliClock timerClock;
    HL::MilliClock learnClock;
};
