#include "driver/eltako/FSB61.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "enocean/Packet.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "util/Parse.h"
#include "vesk/VeskCommand.h"


namespace {

using EnOcean::Address;
using Eltako::BlindTravel;

constexpr HL::CStringLiteralView positionProperty = "msCurrentFromBottom";
constexpr HL::CStringLiteralView blindService = "out_lvl_switch";
constexpr HL::CStringLiteralView blindLevelSet = "cmd.lvl.set";
constexpr HL::CStringLiteralView levelStop = "cmd.lvl.stop";

constexpr HL::StringView blindTypes[] = {blindLevelSet, levelStop, HL::CStringLiteralView("evt.lvl.report")};
constexpr ServiceEntry blindServices[] = {{blindService, {blindTypes, 3}, true}};
constexpr CapabilitySet blindCapabilities{Capability::simpleBlind, Capability::blind};

// The status telegrams (RPS).
constexpr std::uint8_t startedUp = 0x01;
constexpr std::uint8_t startedDown = 0x02;
constexpr std::uint8_t reachedTop = 0x70;
constexpr std::uint8_t reachedBottom = 0x50;
// Travel reports (4BS): DB1 gives the direction, DB3 and DB2 the time run in 100 ms.
constexpr std::uint8_t travelUp = 0x01;
constexpr std::uint8_t travelDown = 0x02;
constexpr int travelUnitMs = 100;

// The teach-in telegram of the actuator's profile, followed by a run down for no time, whose
// start report tells which actuator listens.
constexpr BlindTravel::Command teachIn{0xFF, 0xF8, 0x0D, 0x80};
constexpr BlindTravel::Command teachInRun{0x00, 0x00, 0x02, 0x08};
constexpr std::int64_t teachInCycleMs = 2999;

} // namespace

ELTAKO_FSB61::ELTAKO_FSB61(Device& device, std::shared_ptr<StoredProperties> properties)
    : DriverLegacy(device, std::move(properties)),
      travel(*this, HL::parseLeadingInt(storedProperties->get(positionProperty).c_str()).value_or(0))
{
}

const CapabilitySet& ELTAKO_FSB61::capabilities() const
{
    return blindCapabilities;
}

HL::View<ServiceEntry> ELTAKO_FSB61::thingServices() const
{
    return {blindServices, std::size(blindServices)};
}

bool ELTAKO_FSB61::startLearning(Message* request, LearnHandler* handler)
{
    if (!DriverLegacy::startLearning(request, handler)) return false;
    schedule();
    return true;
}

// The per-pass hook serves the travel timer too.
bool ELTAKO_FSB61::stopLearning()
{
    if (!DriverLegacy::stopLearning()) return false;
    if (!travel.timerIsArmed()) pending.cancel();
    return true;
}

void ELTAKO_FSB61::learnCompleted()
{
    reportLearnCompleted();
    if (!travel.timerIsArmed()) pending.cancel();
}

void ELTAKO_FSB61::dispatch()
{
    travel.onTimer();
    if (!isLearning() || learnClock.elapsed() <= teachInCycleMs) return;
    learnClock.restart();
    send(teachIn);
    send(teachInRun);
}

void ELTAKO_FSB61::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != blindService) return;
    if (command.type == blindLevelSet) {
        const std::optional<int> level = intValueOf(command.val);
        if (level && command.val_t == "int") travel.runTo(*level);
    } else if (command.type == levelStop) {
        if (command.val.isNull() && command.val_t == "null") travel.stopMoving();
    }
}

bool ELTAKO_FSB61::onPacket(const Packet& packet, Address address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender)) return false;
    std::uint8_t status = 0;
    const bool rps = packet.getRpsData(status);
    if (address == Address::allSenders) {
        // Only the start of the teach-in's run down tells which actuator answers; a blind
        // another device owns may be moving for that device.
        if (!isLearning() || !rps || status != startedDown || isOwnedByAnother(sender)) return false;
        setAddress(sender);
        learnCompleted();
        return true;
    }
    if (rps) {
        switch (status) {
        case startedUp:
            travel.onMoving(BlindTravel::Direction::up);
            return true;
        case startedDown:
            travel.onMoving(BlindTravel::Direction::down);
            return true;
        case reachedTop:
            travel.onEndPosition(BlindTravel::End::top);
            return true;
        case reachedBottom:
            travel.onEndPosition(BlindTravel::End::bottom);
            return true;
        default:
            return false;
        }
    }
    onTravelTelegram(packet);
    return true;
}

void ELTAKO_FSB61::onTravelTelegram(const Packet& packet)
{
    std::uint8_t db3 = 0, db2 = 0, db1 = 0, db0 = 0;
    if (!packet.get4bsData(db3, db2, db1, db0) || (db1 != travelUp && db1 != travelDown)) return;
    const int travelMs = (db3 * 256 + db2) * travelUnitMs;
    if (travelMs != 0) travel.onTravelReport(db1 == travelUp ? travelMs : -travelMs);
}

// The travel is timed from the send and never held for the link: a telegram that waits for the
// link is a run that did not start. One written without the module's answer may have reached
// the actuator, which may be moving: the travel follows it as sent.
bool ELTAKO_FSB61::send(const BlindTravel::Command& command)
{
    const int offset = senderOffset();
    if (offset < 0) return false;
    const int result = telegrams().send4BS(command[0], command[1], command[2], command[3], offset);
    return delivered(result).written();
}

void ELTAKO_FSB61::storePosition(int currentMs)
{
    storedProperties->setInt(positionProperty, currentMs);
}

void ELTAKO_FSB61::reportMoveState()
{
    if (owner) owner->markChanged(Property::moveState);
}

void ELTAKO_FSB61::reportPosition()
{
    if (owner) owner->markChanged(Property::position);
}

void ELTAKO_FSB61::publishLevel(int level)
{
    publishLevelReport(level);
}

void ELTAKO_FSB61::timerArmed()
{
    schedule();
}

void ELTAKO_FSB61::timerDisarmed()
{
    if (!isLearning()) pending.cancel();
}
