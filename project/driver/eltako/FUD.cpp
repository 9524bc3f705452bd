/*
 * Turns bus commands into 4BS telegrams for a dimmer and the dimmer's status telegrams back into
 * stored and published state. A command runs from onCommand through setLevel or switchPower to
 * send, and neither stores nor reports a level; that happens in recordLevel, once a status has
 * come in through onPacket. During a teach-in two paths share learning, candidateAddress,
 * teachCycle and learnClock: dispatch sends the paced telegrams and handles the timeout, while
 * onLearnStatus advances the state on the answers. The packet listeners have to move together with
 * that state, from all senders to the candidate and back.
 */
#include "driver/eltako/FUD.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "util/Parse.h"
#include "vesk/VeskCommand.h"

namespace {

using EnOcean::Address;
namespace Telegrams = Eltako::DimmerTelegrams;

constexpr HL::CStringLiteralView dimValueProperty = "dimValue";
constexpr HL::CStringLiteralView powerProperty = "power";
constexpr HL::CStringLiteralView dimmerService = "out_lvl_switch";
constexpr HL::CStringLiteralView dimmerLevelSet = "cmd.lvl.set";
constexpr HL::CStringLiteralView binarySet = "cmd.binary.set";
constexpr HL::CStringLiteralView binaryReport = "evt.binary.report";

constexpr HL::StringView dimmerTypes[] = {dimmerLevelSet, binarySet, HL::CStringLiteralView("evt.lvl.report"),
                                          binaryReport};
constexpr ServiceEntry dimmerServices[] = {{dimmerService, {dimmerTypes, 4}}};
// Both capabilities share the one service above, so a switch command and a level command arrive
// under the same service name and are told apart by their type.
constexpr CapabilitySet dimmerCapabilities{Capability::powerSwitch, Capability::dimmer};

// One telegram of the teach-in at most this often.
constexpr std::int64_t teachInPaceMs = 1499;


// Accepts a small range around the requested level, both ends included, so a dimmer that reports a
// slightly different value still counts as confirming.
bool confirmsTeachInDim(int level)
{
    return level >= Telegrams::teachInLowest && level <= Telegrams::teachInHighest;
}

} // namespace

// Restores the last recorded state, so the device has a level before its first status. Power is
// stored as "on" or as an empty string, hence the comparison. The timeout is widened to 64 bits
// before it is multiplied: 30 seconds become 30000 ms.
ELTAKO_FUD::ELTAKO_FUD(Device& device, std::shared_ptr<StoredProperties> properties, int confirmTimeoutSeconds)
    : DriverLegacy(device, std::move(properties)),
      levels(storedProperties->get(powerProperty) == "on", HL::parseInt(storedProperties->get(dimValueProperty).c_str())),
      confirmTimeoutMs(std::int64_t{confirmTimeoutSeconds} * 1000)
{
}

const CapabilitySet& ELTAKO_FUD::capabilities() const
{
    return dimmerCapabilities;
}

HL::View<ServiceEntry> ELTAKO_FUD::thingServices() const
{
    return {dimmerServices, std::size(dimmerServices)};
}

bool ELTAKO_FUD::startLearning(Message* request, LearnHandler* handler)
{
    // When the base class refuses, the state of the driver stays as it was.
    if (!DriverLegacy::startLearning(request, handler)) return false;
    schedule();
    candidateAddress = Address();
    learning = LearnState::Searching;
    teachCycle = 0;
    return true;
}

// A teach-in that ends unfinished lets go of the candidate it picked, so that another
// dimmer's status is never taken for this device's.
bool ELTAKO_FUD::stopLearning()
{
    // Read before the base call, which can change what isLearning answers; the cleanup below
    // depends on the state before it.
    const bool wasLearning = isLearning();
    const bool stopped = DriverLegacy::stopLearning();
    if (wasLearning) {
        pending.cancel();
        forgetCandidate();
        learning = LearnState::NoTeachIn;
        // The teach-in moves listeners around, so the device's own address is registered again for
        // normal operation.
        packets().addListener(deviceAddress, weakListener());
    }
    return stopped;
}

void ELTAKO_FUD::forgetCandidate()
{
    // A candidate equal to the device's own address keeps its listener, as that address is still
    // needed after the teach-in.
    if (!candidateAddress.isNone() && candidateAddress != deviceAddress)
        packets().removeListener(candidateAddress, weakListener());
    candidateAddress = Address();
}

void ELTAKO_FUD::dispatch()
{
    // At 1499 ms the call returns, from 1500 ms on it goes ahead. The mark used for this pacing is
    // read separately from elapsed(), which measures the wait for the off.
    if (learnClock.sinceMark() <= teachInPaceMs) return;
    learnClock.mark();
    if (!isLearning()) {
        pending.cancel();
        return;
    }
    switch (learning) {
    // The base class may still be learning while this driver's own sequence is already over;
    // nothing is left to send then.
    case LearnState::NoTeachIn:
        pending.cancel();
        break;
    case LearnState::Searching:
    case LearnState::CandidateSeen:
        send(Telegrams::teachInCycle[teachCycle]);
        // Wraps at the end of the cycle: with three telegrams, index 2 is followed by 0.
        teachCycle = (teachCycle + 1) % Telegrams::teachInCycle.size();
        break;
    case LearnState::AwaitingOff:
        // The time runs from the restart made when the candidate confirmed the second time. Until
        // it is used up the off is repeated at the teach-in pace.
        if (learnClock.elapsed() < confirmTimeoutMs) {
            send(Telegrams::teachInOff);
            break;
        }
        // The candidate did not follow the off: look for a dimmer anew.
        forgetCandidate();
        learning = LearnState::Searching;
        teachCycle = 0;
        packets().addListener(Address::allSenders, weakListener());
        reportLearnProgress(2);
        break;
    }
}

void ELTAKO_FUD::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != dimmerService) return;
    if (command.type == dimmerLevelSet) {
        const std::optional<int> level = intValueOf(command.val);
        // A level that doesn't parse, has another value type or lies out of range is dropped here
        // without a telegram.
        if (level && command.val_t == "int" && levelRange().contains(*level))
            followBusCommand(setLevel(*level), RetryValue::dimming(*level));
    } else if (command.type == binarySet) {
        if (!command.val.isBool() || command.val_t != "bool") return;
        const bool on = command.val.asBool();
        followBusCommand(switchPower(on), RetryValue::switching(on));
    }
}

bool ELTAKO_FUD::onPacket(const Packet& packet, Address address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender) || !packet.payload() || packet.payloadLength() == 0)
        return false;
    if (packet.payloadLength() == 1) {
        // One-byte RPS statuses play no part in the teach-in, whose confirmations need the level
        // of a 4BS telegram.
        if (rorg != Packet::rorgRps || !isLearned()) return false;
        const std::optional<int> level = Telegrams::rpsStatus(packet.payload()[0]);
        if (!level) return false;
        recordLevel(*level);
        return true;
    }
    Telegrams::Command data{};
    if (rorg != Packet::rorg4bs || !packet.get4bsData(data[0], data[1], data[2], data[3])) return false;
    const std::optional<int> level = Telegrams::dimmingStatus(data);
    if (!level) return false;
    // The teach-in step comes first because it can make the device learned; the final off status
    // can then also be recorded as level 0 by the next line.
    if (isLearning()) onLearnStatus(*level, sender, address);
    if (isLearned()) recordLevel(*level);
    return true;
}

// The address is the one the listener was registered under, which tells a telegram heard among all
// senders from one heard through the candidate's own listener.
void ELTAKO_FUD::onLearnStatus(int level, Address sender, Address address)
{
    const bool fromAllSenders = address == Address::allSenders;
    switch (learning) {
    case LearnState::Searching:
        if (!fromAllSenders || !confirmsTeachInDim(level)) return;
        // The search goes on when the dimmer that answers belongs to another device.
        if (isOwnedByAnother(sender)) return;
        candidateAddress = sender;
        learning = LearnState::CandidateSeen;
        packets().removeListener(Address::allSenders, weakListener());
        packets().addListener(sender, weakListener());
        learnClock.restart();
        // The next dispatch sends the telegram at index 2, then the cycle starts again at 0.
        teachCycle = 2;
        return;
    case LearnState::CandidateSeen:
        if (fromAllSenders || sender != candidateAddress || !confirmsTeachInDim(level)) return;
        learning = LearnState::AwaitingOff;
        reportLearnProgress(1);
        learnClock.restart();
        // The first off goes out at once; dispatch takes over the repeats.
        send(Telegrams::teachInOff);
        return;
    case LearnState::AwaitingOff:
        // Another level, such as a late 45 from the dim before, leaves the state as it is and the
        // wait goes on.
        if (fromAllSenders || sender != candidateAddress || level != 0) return;
        // The address is taken over before the candidate is cleared. With the candidate empty, a
        // later forgetCandidate has no listener to remove and the new address stays listened to.
        setAddress(candidateAddress);
        learning = LearnState::NoTeachIn;
        candidateAddress = Address();
        pending.cancel();
        reportLearnCompleted();
        return;
    case LearnState::NoTeachIn:
        return;
    }
}

CommandResult ELTAKO_FUD::switchPower(bool on)
{
    if (senderOffset() < 0) return CommandResult::failed();
    return send(levels.switchCommand(on));
}

CommandResult ELTAKO_FUD::setLevel(int level)
{
    if (senderOffset() < 0) return CommandResult::failed();
    // No command for the level means failure, and no telegram is sent.
    const std::optional<Telegrams::Command> command = levels.dimCommand(level);
    if (!command) return CommandResult::failed();
    return send(*command);
}

CommandResult ELTAKO_FUD::send(const Telegrams::Command& command)
{
    return delivered(telegrams().send4BS(command[0], command[1], command[2], command[3], senderOffset()));
}

// Every status is stored and published, changed or not: the retry service ends its wait
// on the report.
void ELTAKO_FUD::recordLevel(int level)
{
    levels.record(level);
    storedProperties->setInt(dimValueProperty, levels.dimValue());
    storedProperties->set(powerProperty, level != 0 ? "on" : "");
    if (owner) {
        // Both properties are marked within one transaction, which ends with this block, before
        // the report goes out.
        DevicePropertyTransaction batch(*owner);
        owner->markChanged(Property::dimValue);
        owner->markChanged(Property::power);
    }
    if (level >= 1)
        publishLevelReport(level);
    else
        publishEvent(VeskServiceKind::out_lvl_switch, {binaryReport, "bool", level != 0, {}});
}
