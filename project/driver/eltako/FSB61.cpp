#include "driver/eltako/FSB61.h"

#include "data/StoredProperties.h"
#include "data/device.h"
#include "enocean/Packet.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "service/service.h"
#include "vesk/VeskCommand.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace {

using EnOcean::Address;
using State = ELTAKO_FSB61::State;

constexpr HL::CStringLiteralView positionProperty = "msCurrentFromBottom";
constexpr HL::CStringLiteralView levelService = "out_lvl_switch";
constexpr HL::CStringLiteralView levelSet = "cmd.lvl.set";
constexpr HL::CStringLiteralView levelStop = "cmd.lvl.stop";

constexpr std::uint8_t startedUp = 0x01;
constexpr std::uint8_t startedDown = 0x02;
constexpr std::uint8_t topReached = 0x70;
constexpr std::uint8_t bottomReached = 0x50;
constexpr std::uint8_t runUp = 0x01;
constexpr std::uint8_t runDown = 0x02;
// DB0 of the commands: a data telegram.
constexpr std::uint8_t commandData = 0x08;

constexpr int startReportWaitMs = 600;
constexpr int stopReportWaitMs = 1000;
constexpr int noRunWithinMs = 500;
constexpr int closeEnoughMs = 999;
constexpr int openAboveMs = 199;
constexpr std::int64_t teachCycleMs = 2999;

constexpr HL::StringView levelTypes[] = {levelSet, levelStop, HL::CStringLiteralView("evt.lvl.report")};
constexpr ServiceEntry services[] = {{levelService, {levelTypes, 3}, true}};
constexpr CapabilitySet capabilitySet{Capability::simpleBlind, Capability::blind};

} // namespace

ELTAKO_FSB61::ELTAKO_FSB61(Device& device, std::shared_ptr<StoredProperties> properties)
    : DriverLegacy(device, std::move(properties)),
      currentMs(leadingInt(storedProperties->get(positionProperty)).value_or(0)),
      targetMs(currentMs)
{
}

const CapabilitySet& ELTAKO_FSB61::capabilities() const
{
    return capabilitySet;
}

HL::View<ServiceEntry> ELTAKO_FSB61::thingServices() const
{
    return {services, std::size(services)};
}

bool ELTAKO_FSB61::send(std::uint8_t db2, std::uint8_t db1)
{
    return service().telegramSender.send4BS(0x00, db2, db1, commandData, senderOffset()) == 0;
}

bool ELTAKO_FSB61::onPacket(const Packet& packet, Address address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender)) return false;
    std::uint8_t data = 0;
    if (address == Address::allSenders) {
        if (!isLearning() || !packet.getRpsData(data) || data != startedDown) return false;
        setAddress(sender);
        learnCompleted();
        return true;
    }
    if (packet.getRpsData(data)) {
        switch (data) {
        case startedUp: onMoving(Direction::Up); return true;
        case startedDown: onMoving(Direction::Down); return true;
        case topReached: onEndPosition(End::Top); return true;
        case bottomReached: onEndPosition(End::Bottom); return true;
        default: return false;
        }
    }
    std::uint8_t db3 = 0, db2 = 0, db1 = 0, db0 = 0;
    if (packet.get4bsData(db3, db2, db1, db0) && (db1 == runUp || db1 == runDown)) {
        const int travel = (db3 * 256 + db2) * 100;
        if (travel != 0) onTravelReport(db1 == runUp ? travel : -travel);
    }
    return true;
}

void ELTAKO_FSB61::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != levelService) return;
    if (command.type == levelSet && command.val_t == "int") {
        if (const std::optional<int> level = intValueOf(command.val)) runTo(*level);
    } else if (command.type == levelStop && command.val_t == "null" && command.val.isNull()) {
        stopMoving();
    }
}

void ELTAKO_FSB61::dispatch()
{
    onTimer();
    if (!isLearning() || learnClock.elapsed() <= teachCycleMs) return;
    learnClock.restart();
    service().telegramSender.send4BS(0xFF, 0xF8, 0x0D, 0x80, senderOffset());
    send(0x00, runDown);
}

bool ELTAKO_FSB61::startLearning(Message* request, LearnHandler* handler)
{
    if (!DriverLegacy::startLearning(request, handler)) return false;
    schedule();
    return true;
}

bool ELTAKO_FSB61::stopLearning()
{
    if (!DriverLegacy::stopLearning()) return false;
    if (!timerArmed) pending.cancel();
    return true;
}

void ELTAKO_FSB61::learnCompleted()
{
    reportLearnCompleted();
    if (!timerArmed) pending.cancel();
}

void ELTAKO_FSB61::startTimer(int durationMs)
{
    timerClock.restart();
    timerMs = durationMs;
    timerArmed = true;
    schedule();
}

void ELTAKO_FSB61::stopTimer()
{
    timerArmed = false;
    if (!isLearning()) pending.cancel();
}

void ELTAKO_FSB61::onTimer()
{
    if (!timerArmed || timerClock.elapsed() <= timerMs) return;
    stopTimer();
    switch (state) {
    case State::Starting: setState(State::Running); break;
    case State::Running:
        updatePosition(runMs);
        setState(State::CheckingTarget);
        break;
    case State::AwaitingStopReport: setState(State::CheckingTarget); break;
    case State::Stopping:
        send(0x00, 0x00);
        setState(State::Idle);
        break;
    default: break;
    }
}

// Entries that pass on to another state do so in this loop, each an ordinary entry.
bool ELTAKO_FSB61::setState(State next)
{
    for (;;) {
        state = next;
        stopTimer();
        switch (state) {
        case State::Interrupting:
            send(0x00, 0x00);
            if (owner) owner->markChanged(Property::position);
            publishLevelReport(position());
            next = State::AwaitingStopReport;
            continue;
        case State::CheckingTarget:
            next = std::abs(currentMs - targetMs) <= closeEnoughMs ? State::Idle : State::Starting;
            continue;
        case State::Finished: next = State::Idle; continue;
        default: return enter(state);
        }
    }
}

bool ELTAKO_FSB61::enter(State next)
{
    switch (next) {
    case State::Starting: {
        const int seconds = runSeconds();
        if (seconds == 0) {
            state = State::Idle;
            return true;
        }
        if (!send(std::uint8_t(std::abs(seconds)), seconds > 0 ? runUp : runDown)) {
            state = State::Idle;
            return false;
        }
        runMs = seconds * 1000;
        startTimer(startReportWaitMs);
        return true;
    }
    case State::Running:
        startTimer(std::abs(runMs) + startReportWaitMs);
        if (owner) owner->markChanged(Property::moveState);
        return true;
    case State::AwaitingStopReport: startTimer(stopReportWaitMs); return true;
    case State::ExternalMove: report(); return true;
    case State::Stopping:
        if (!send(0x00, 0x00)) return false;
        startTimer(startReportWaitMs);
        return true;
    default:
        targetMs = currentMs;
        savePosition();
        report();
        return true;
    }
}

void ELTAKO_FSB61::report()
{
    if (owner) {
        owner->markChanged(Property::moveState);
        owner->markChanged(Property::position);
    }
    publishLevelReport(position());
}

int ELTAKO_FSB61::runSeconds() const
{
    const int delta = targetMs - currentMs;
    if (delta >= -noRunWithinMs && delta <= noRunWithinMs) return 0;
    if (targetMs <= 0) return -(fullTravelMs / 1000);
    if (targetMs >= fullTravelMs) return fullTravelMs / 1000;
    // Up: the nearest second, halves up; down: the fraction is dropped.
    return delta / 1000 + (2 * (delta % 1000) >= 1000 ? 1 : 0);
}

void ELTAKO_FSB61::updatePosition(int travelMs)
{
    const int before = currentMs;
    runMs = 0;
    currentMs = std::clamp(currentMs + travelMs, 0, fullTravelMs);
    std::printf("Updating position. current=%d, delta=%d, new=%d\n", before, travelMs, currentMs);
    std::fflush(stdout);
}

void ELTAKO_FSB61::savePosition()
{
    storedProperties->setInt(positionProperty, currentMs);
}

bool ELTAKO_FSB61::runTo(int level)
{
    if (level < 0 || level > 100) return false;
    targetMs = percentToMs(level);
    switch (state) {
    case State::Idle:
    case State::Stopping: return setState(State::Starting);
    case State::Starting:
    case State::Running:
    case State::ExternalMove: return setState(State::Interrupting);
    case State::Interrupting:
    case State::AwaitingStopReport:
    case State::CheckingTarget: return true;
    case State::Finished: return setState(State::CheckingTarget);
    }
    return false;
}

bool ELTAKO_FSB61::stopMoving()
{
    switch (state) {
    case State::Idle:
        send(0x00, 0x00);
        return true;
    case State::CheckingTarget: return setState(State::Finished);
    default: return setState(State::Stopping);
    }
}

bool ELTAKO_FSB61::move(SimpleBlindMoveState moveTo)
{
    switch (moveTo) {
    case SimpleBlindMoveState::stopped: return stopMoving();
    case SimpleBlindMoveState::opening: return runTo(100);
    case SimpleBlindMoveState::closing: return runTo(0);
    default: return false;
    }
}

void ELTAKO_FSB61::onMoving(Direction direction)
{
    if (state == State::Starting) {
        setState(State::Running);
        return;
    }
    targetMs = direction == Direction::Up ? fullTravelMs : 0;
    setState(State::ExternalMove);
}

void ELTAKO_FSB61::onEndPosition(End end)
{
    updatePosition(runMs);
    switch (state) {
    case State::ExternalMove:
        currentMs = end == End::Bottom ? 0 : fullTravelMs;
        setState(State::Finished);
        break;
    case State::Idle:
    case State::Finished:
    case State::Stopping: setState(State::Finished); break;
    default: setState(State::CheckingTarget); break;
    }
}

void ELTAKO_FSB61::onTravelReport(int travelMs)
{
    updatePosition(travelMs);
    const bool afterStop =
        state == State::Interrupting || state == State::AwaitingStopReport || state == State::CheckingTarget;
    setState(afterStop ? State::CheckingTarget : State::Finished);
}

bool ELTAKO_FSB61::isMoving() const
{
    switch (state) {
    case State::Running:
    case State::ExternalMove: return true;
    case State::Interrupting:
    case State::AwaitingStopReport: return targetMs >= 0;
    default: return false;
    }
}

SimpleBlindMoveState ELTAKO_FSB61::moveState() const
{
    if (!isMoving()) return SimpleBlindMoveState::stopped;
    if (targetMs > currentMs) return SimpleBlindMoveState::opening;
    return targetMs < currentMs ? SimpleBlindMoveState::closing : SimpleBlindMoveState::none;
}

ShutterState ELTAKO_FSB61::shutterState() const
{
    return currentMs > openAboveMs ? ShutterState::open : ShutterState::closed;
}

int ELTAKO_FSB61::position() const
{
    return msToPercent(currentMs);
}

int ELTAKO_FSB61::target() const
{
    return isMoving() ? msToPercent(targetMs) : position();
}
