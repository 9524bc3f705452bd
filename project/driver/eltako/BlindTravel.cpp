#include "driver/eltako/BlindTravel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Eltako {

namespace {

constexpr int startReportWaitMs = 600;
constexpr int stopReportWaitMs = 1000;
constexpr int secondStopDelayMs = 600;
// Runs shorter than this are not worth a command.
constexpr int smallestRunMs = 500;
// A run that ends this close to its target is on target.
constexpr int onTargetMs = 999;
// Below this the blind counts as closed.
constexpr int closedBelowMs = 200;

} // namespace

BlindTravel::BlindTravel(Actuator& actuator, int storedMs)
    : actuator_(actuator), currentMs_(storedMs), targetMs_(storedMs), timerStartMs_(actuator.nowMs())
{
}

BlindTravel::Command BlindTravel::runCommand(int seconds)
{
    const int magnitude = std::abs(seconds);
    return {0x00, std::uint8_t(magnitude & 0xFF), std::uint8_t(seconds > 0 ? 0x01 : 0x02), 0x08};
}

// Runs to an end are always full runs, so the blind really reaches its end whatever the
// belief. Other runs up are rounded to the nearest second (halves up); runs down drop their
// fraction of a second.
int BlindTravel::runSeconds(int currentMs, int targetMs)
{
    const std::int64_t delta = std::int64_t{targetMs} - currentMs;
    if (delta >= -smallestRunMs && delta <= smallestRunMs) return 0;
    if (targetMs <= 0) return -(fullTravelMs / 1000);
    if (targetMs >= fullTravelMs) return fullTravelMs / 1000;
    std::int64_t seconds = delta / 1000;
    if (2 * (delta % 1000) >= 1000) ++seconds;
    // From a stored position beyond the ends no run is longer than a full one.
    constexpr std::int64_t fullRun = fullTravelMs / 1000;
    return int(std::clamp(seconds, -fullRun, fullRun));
}

bool BlindTravel::runTo(int level)
{
    if (level < 0 || level > 100) return false;
    targetMs_ = percentToMs(level);
    switch (state_) {
    case State::Idle:
        return setState(State::Starting);
    case State::Stopping:
        settleInterruptedMove();
        return setState(State::Starting);
    case State::Starting:
    case State::Running:
    case State::ExternalMove:
        interruptMove();
        return setState(State::Interrupting);
    case State::Interrupting:
    case State::AwaitingStopReport:
    case State::CheckingTarget:
        // Taken up when the stop report or its time-out leads to CheckingTarget.
        return true;
    case State::Finished:
        return setState(State::CheckingTarget);
    }
    return false;
}

bool BlindTravel::stopMoving()
{
    switch (state_) {
    case State::Idle:
        sendStop();
        return true;
    case State::CheckingTarget:
        return setState(State::Finished);
    case State::Starting:
    case State::Running:
    case State::ExternalMove:
        interruptMove();
        return setState(State::Stopping);
    default:
        return setState(State::Stopping);
    }
}

bool BlindTravel::move(SimpleBlindMoveState wanted)
{
    switch (wanted) {
    case SimpleBlindMoveState::stopped:
        return stopMoving();
    case SimpleBlindMoveState::opening:
        return runTo(100);
    case SimpleBlindMoveState::closing:
        return runTo(0);
    default:
        return false;
    }
}

// A start report while a move is under way or awaits its report means that move ended
// unreported: it counts as far as its time took it.
void BlindTravel::onMoving(Direction direction)
{
    // The start report of our own run.
    if (state_ == State::Starting) {
        setState(State::Running);
        return;
    }
    if (state_ == State::Running || state_ == State::ExternalMove) interruptMove();
    settleInterruptedMove();
    beginMove(direction == Direction::up ? fullTravelMs : -fullTravelMs);
    targetMs_ = direction == Direction::up ? fullTravelMs : 0;
    setState(State::ExternalMove);
}

// The end the actuator reports is where the blind stands, whatever was believed or commanded.
void BlindTravel::onEndPosition(End end)
{
    updatePosition(runMs_);
    moveMostMs_ = 0;
    unreportedMs_ = 0;
    currentMs_ = end == End::bottom ? 0 : fullTravelMs;
    switch (state_) {
    case State::Starting:
    case State::Running:
    case State::Interrupting:
    case State::AwaitingStopReport:
    case State::CheckingTarget:
        setState(State::CheckingTarget);
        break;
    default:
        setState(State::Finished);
        break;
    }
}

void BlindTravel::onTravelReport(int travelMs)
{
    moveMostMs_ = 0;
    unreportedMs_ = 0;
    updatePosition(travelMs);
    switch (state_) {
    case State::Interrupting:
    case State::AwaitingStopReport:
    case State::CheckingTarget:
        setState(State::CheckingTarget);
        break;
    default:
        setState(State::Finished);
        break;
    }
}

void BlindTravel::onTimer()
{
    if (!timerArmed_ || actuator_.nowMs() - timerStartMs_ <= timerMs_) return;
    stopTimer();
    switch (state_) {
    case State::Starting:
        // No start report: take the run as under way.
        setState(State::Running);
        break;
    case State::Running:
        // No end of run: the whole commanded run happened.
        moveMostMs_ = 0;
        updatePosition(runMs_);
        setState(State::CheckingTarget);
        break;
    case State::AwaitingStopReport:
        settleInterruptedMove();
        setState(State::CheckingTarget);
        break;
    case State::ExternalMove:
        // No end report in a full run's time: the blind is at the end it headed for.
        interruptMove();
        settleInterruptedMove();
        setState(State::Finished);
        break;
    case State::Stopping:
        sendStop();
        settleInterruptedMove();
        setState(State::Idle);
        break;
    default:
        break;
    }
}

bool BlindTravel::isMoving() const
{
    switch (state_) {
    case State::Running:
    case State::ExternalMove:
        return true;
    case State::Interrupting:
    case State::AwaitingStopReport:
        return targetMs_ >= 0;
    default:
        return false;
    }
}

SimpleBlindMoveState BlindTravel::moveState() const
{
    if (!isMoving()) return SimpleBlindMoveState::stopped;
    if (targetMs_ > currentMs_) return SimpleBlindMoveState::opening;
    if (targetMs_ < currentMs_) return SimpleBlindMoveState::closing;
    return SimpleBlindMoveState::none;
}

ShutterState BlindTravel::shutterState() const
{
    return currentMs_ >= closedBelowMs ? ShutterState::open : ShutterState::closed;
}

// Each entry may chain into the next state; the result is that of the last entry.
bool BlindTravel::setState(State next)
{
    for (;;) {
        state_ = next;
        stopTimer();
        switch (next) {
        case State::Idle:
            moveMostMs_ = 0;
            unreportedMs_ = 0;
            targetMs_ = currentMs_;
            actuator_.storePosition(currentMs_);
            reportMoveAndPosition();
            return true;
        case State::Starting:
            return enterStarting();
        case State::Running:
            startTimer(std::abs(runMs_) + startReportWaitMs);
            actuator_.reportMoveState();
            return true;
        case State::Interrupting:
            sendStop();
            actuator_.reportPosition();
            actuator_.publishLevel(position());
            next = State::AwaitingStopReport;
            break;
        case State::AwaitingStopReport:
            startTimer(stopReportWaitMs);
            return true;
        case State::CheckingTarget:
            next = std::abs(std::int64_t{currentMs_} - targetMs_) <= onTargetMs ? State::Idle : State::Starting;
            break;
        case State::ExternalMove:
            startTimer(fullTravelMs);
            reportMoveAndPosition();
            return true;
        case State::Finished:
            next = State::Idle;
            break;
        case State::Stopping:
            if (!sendStop()) return false;
            startTimer(secondStopDelayMs);
            return true;
        }
    }
}

// No run needed, or a run the gateway did not take: back at rest at once, without the
// reports and without storing.
bool BlindTravel::enterStarting()
{
    const int seconds = runSeconds(currentMs_, targetMs_);
    if (seconds == 0) {
        state_ = State::Idle;
        return true;
    }
    if (!actuator_.send(runCommand(seconds))) {
        state_ = State::Idle;
        return false;
    }
    runMs_ = seconds * 1000;
    beginMove(runMs_);
    startTimer(startReportWaitMs);
    return true;
}

void BlindTravel::beginMove(int mostMs)
{
    moveStartMs_ = actuator_.nowMs();
    moveMostMs_ = mostMs;
}

int BlindTravel::elapsedTravelMs() const
{
    if (moveMostMs_ == 0) return 0;
    const std::int64_t most = std::abs(std::int64_t{moveMostMs_});
    const int travelled = int(std::clamp<std::int64_t>(actuator_.nowMs() - moveStartMs_, 0, most));
    return moveMostMs_ > 0 ? travelled : -travelled;
}

void BlindTravel::interruptMove()
{
    unreportedMs_ = elapsedTravelMs();
    moveMostMs_ = 0;
}

void BlindTravel::settleInterruptedMove()
{
    const int travelMs = unreportedMs_;
    unreportedMs_ = 0;
    if (travelMs != 0) updatePosition(travelMs);
}

void BlindTravel::reportMoveAndPosition()
{
    actuator_.reportMoveState();
    actuator_.reportPosition();
    actuator_.publishLevel(position());
}

void BlindTravel::startTimer(int durationMs)
{
    timerStartMs_ = actuator_.nowMs();
    timerMs_ = durationMs;
    timerArmed_ = true;
    actuator_.timerArmed();
}

void BlindTravel::stopTimer()
{
    timerArmed_ = false;
    actuator_.timerDisarmed();
}

void BlindTravel::updatePosition(int travelMs)
{
    const int before = currentMs_;
    runMs_ = 0;
    currentMs_ = int(std::clamp<std::int64_t>(std::int64_t{currentMs_} + travelMs, 0, fullTravelMs));
    std::printf("Updating position. current=%d, delta=%d, new=%d\n", before, travelMs, currentMs_);
    std::fflush(stdout);
}

} // namespace Eltako
