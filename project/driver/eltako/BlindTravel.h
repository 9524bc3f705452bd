#pragma once

#include "driver/DeviceStateValues.h"

#include <array>
#include <cstdint>

namespace Eltako {

// The hub's belief of where a timed blind stands. The actuator reports only that its motor
// started, that it reached an end, or how long it ran after stopping; never a position. So the
// position is kept here as milliseconds of upward travel from the bottom end, and a wanted
// level is reached by commanding timed runs and correcting the belief from the reports and
// from time-outs. A report that is lost costs no more than the time since the move began: a
// move stopped without its travel report counts as far as it ran until the stop, and a move
// started at the actuator counts as done once a full run's time has passed. Everything runs on
// the main thread; a state entered may chain into the next one within the same call, nothing
// here waits.
class BlindTravel {
public:
    enum class State {
        Idle = 0,               // at rest; the position is believed and stored
        Starting = 1,           // a run was sent; up to 600 ms for the start report
        Running = 2,            // our own run; up to its run time + 600 ms for its end
        Interrupting = 3,       // a new target while moving: stop the run (passes on)
        AwaitingStopReport = 4, // stop sent; up to 1000 ms for the travel report
        CheckingTarget = 5,     // a run ended: rest or run again (passes on)
        ExternalMove = 6,       // a move we did not command, heading for an end; a full run's time at most
        Finished = 7,           // a movement is over (passes on to Idle)
        Stopping = 8,           // stop sent; 600 ms, then one more stop
    };
    enum class Direction { up, down };
    enum class End { bottom, top };

    // The four data bytes DB3..DB0 of a 4BS telegram.
    using Command = std::array<std::uint8_t, 4>;

    static constexpr int fullTravelMs = 30000;
    static constexpr Command stopCommand{0x00, 0x00, 0x00, 0x08};

    // What the model drives: the radio, the device's stored position and its reports, the
    // per-pass hook that polls the timer, and the clock.
    class Actuator {
    public:
        virtual ~Actuator() = default;
        // True when the telegram went out: the gateway took it, or it was written to a gateway
        // that did not answer (the actuator may have it).
        virtual bool send(const Command& command) = 0;
        virtual void storePosition(int currentMs) = 0;
        virtual void reportMoveState() = 0;
        virtual void reportPosition() = 0;
        virtual void publishLevel(int level) = 0;
        // The timer was armed: poll onTimer on every pass from now on.
        virtual void timerArmed() = 0;
        // The timer was disarmed: polling may end, unless something else needs it.
        virtual void timerDisarmed() = 0;
        virtual std::int64_t nowMs() const = 0;
    };

    // Starts at rest at the stored position, which is used as it is until the first update.
    BlindTravel(Actuator& actuator, int storedMs);

    // A level 0..100: false for any other, and when the run command was not taken.
    bool runTo(int level);
    // False only when a stop command that has to be waited on was not taken.
    bool stopMoving();
    bool move(SimpleBlindMoveState wanted);

    // The actuator's reports.
    void onMoving(Direction direction);
    void onEndPosition(End end);
    // Signed run time in ms, positive up.
    void onTravelReport(int travelMs);
    // The poll of the per-pass hook.
    void onTimer();

    bool isMoving() const;
    SimpleBlindMoveState moveState() const;
    ShutterState shutterState() const;
    int position() const { return msToPercent(currentMs_); }
    int target() const { return isMoving() ? msToPercent(targetMs_) : position(); }

    State state() const { return state_; }
    int currentMs() const { return currentMs_; }
    int targetMs() const { return targetMs_; }
    int runMs() const { return runMs_; }
    bool timerIsArmed() const { return timerArmed_; }
    int timerMs() const { return timerMs_; }

    // The run command for a signed run time in whole seconds (not 0).
    static Command runCommand(int seconds);
    // The run from `currentMs` to `targetMs` in whole seconds, 0 when none is needed.
    static int runSeconds(int currentMs, int targetMs);
    static int msToPercent(int ms) { return int(std::int64_t{ms} * 100 / fullTravelMs); }
    static int percentToMs(int level) { return fullTravelMs * level / 100; }

private:
    bool setState(State state);
    bool enterStarting();
    void reportMoveAndPosition();
    void startTimer(int durationMs);
    void stopTimer();
    bool sendStop() { return actuator_.send(stopCommand); }
    void updatePosition(int travelMs);
    // The move under way: when it began and how far it can go, signed, positive up.
    void beginMove(int mostMs);
    // The travel the move under way has made by now by its time, at most its whole length.
    int elapsedTravelMs() const;
    // A stop was sent: the move's travel by time waits for the actuator's report of it.
    void interruptMove();
    // No report of the interrupted move came: its travel by time is taken instead.
    void settleInterruptedMove();

    Actuator& actuator_;
    State state_ = State::Idle;
    int currentMs_;
    int targetMs_;
    int runMs_ = 0;
    std::int64_t moveStartMs_ = 0;
    // 0 while no move is under way.
    int moveMostMs_ = 0;
    // The travel by time of a move interrupted and not yet reported.
    int unreportedMs_ = 0;
    bool timerArmed_ = false;
    int timerMs_ = 0;
    std::int64_t timerStartMs_;
};

} // namespace Eltako
