#include "driver/eltako/FUD.h"

#include "data/DevicePropertyTransaction.h"
#include "data/StoredProperties.h"
#include "data/device.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "service/service.h"
#include "util/Parse.h"
#include "vesk/VeskCommand.h"

#include <array>

namespace {

using EnOcean::Address;

constexpr HL::CStringLiteralView dimValueProperty = "dimValue";
constexpr HL::CStringLiteralView powerProperty = "power";
constexpr HL::CStringLiteralView levelService = "out_lvl_switch";
constexpr HL::CStringLiteralView levelSet = "cmd.lvl.set";
constexpr HL::CStringLiteralView binarySet = "cmd.binary.set";
constexpr std::uint8_t statusOn = 0x70;
constexpr std::uint8_t statusOff = 0x50;
// A5-38-08 command 2, dimming: DB3 0x02; DB0 bit 3 marks data, bit 0 switches on.
constexpr std::uint8_t dimCommand = 0x02;
constexpr std::uint8_t dimData = 0x08;
constexpr std::uint8_t dimOn = 0x01;
constexpr std::int64_t teachPaceMs = 1499;
// The teach-in's dim command asks for 45; a dimmer that follows it answers near that.
constexpr int candidateLevelLow = 35;
constexpr int candidateLevelHigh = 55;

// The teach-in cycle: a teach-in without profile, the A5-38-08 teach-in of manufacturer
// 0x00D, and a command to dim to 45 with ramp 1.
constexpr std::array<std::array<std::uint8_t, 4>, 3> teachTelegrams{{
    {0x02, 0x00, 0x00, 0x00},
    {0xE0, 0x40, 0x0D, 0x80},
    {dimCommand, 0x2D, 0x01, dimData | dimOn},
}};
constexpr std::array<std::uint8_t, 4> offCommand{dimCommand, 0x00, 0x01, dimData};

constexpr HL::StringView levelTypes[] = {levelSet, binarySet, HL::CStringLiteralView("evt.lvl.report"),
                                         HL::CStringLiteralView("evt.binary.report")};
constexpr ServiceEntry services[] = {{levelService, {levelTypes, 4}}};
constexpr CapabilitySet capabilitySet{Capability::powerSwitch, Capability::dimmer};

PacketHandler& packets()
{
    return service().packetHandler;
}

} // namespace

ELTAKO_FUD::ELTAKO_FUD(Device& device, std::shared_ptr<StoredProperties> properties, int confirmSeconds)
    : DriverLegacy(device, std::move(properties)),
      powerOn(storedProperties->get(powerProperty) == "on"),
      dimValue(HL::parseInt(storedProperties->get(dimValueProperty).c_str())),
      onLevel(dimValue),
      confirmTimeoutMs(std::int64_t(confirmSeconds) * 1000)
{
}

const CapabilitySet& ELTAKO_FUD::capabilities() const
{
    return capabilitySet;
}

HL::View<ServiceEntry> ELTAKO_FUD::thingServices() const
{
    return {services, std::size(services)};
}

void ELTAKO_FUD::send(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0)
{
    service().telegramSender.send4BS(db3, db2, db1, db0, senderOffset());
}

// The level of an "on" is at least 1: a dimmer of 0 to 100 must never get 0 or a level
// left over from an unknown one (-1) when it is switched on.
bool ELTAKO_FUD::switchPower(bool on)
{
    const int offset = senderOffset();
    if (offset < 0) return false;
    if (on && onLevel < 1) onLevel = 1;
    return service().telegramSender.send4BS(dimCommand, std::uint8_t(onLevel), 0x01, dimData | (on ? dimOn : 0),
                                            offset) == 0;
}

bool ELTAKO_FUD::setLevel(int level)
{
    const int offset = senderOffset();
    if (offset < 0 || level < 0 || level > 100) return false;
    if (level == 0) return switchPower(false);
    onLevel = level;
    return service().telegramSender.send4BS(dimCommand, std::uint8_t(level), 0x00, dimData | dimOn, offset) == 0;
}

void ELTAKO_FUD::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != levelService) return;
    if (command.type == levelSet && command.val_t == "int") {
        if (const std::optional<int> level = intValueOf(command.val)) setLevel(*level);
    } else if (command.type == binarySet && command.val_t == "bool" && command.val.isBool()) {
        switchPower(command.val.asBool());
    }
}

bool ELTAKO_FUD::onPacket(const Packet& packet, Address address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender) || !packet.payload()) return false;
    const std::uint8_t* data = packet.payload();
    if (packet.payloadLength() == 1) {
        if (rorg != Packet::rorgRps || !isLearned() || (data[0] != statusOn && data[0] != statusOff)) return false;
        recordLevel(data[0] == statusOn ? -1 : 0);
        return true;
    }
    if (packet.payloadLength() != 4 || rorg != Packet::rorg4bs || data[0] != dimCommand || data[2] != 0x00 ||
        (data[3] & ~dimOn) != dimData)
        return false;
    return onDimmingStatus(data[1], sender, address);
}

bool ELTAKO_FUD::onDimmingStatus(std::uint8_t level, Address sender, Address address)
{
    if (isLearning()) learnFromStatus(level, sender, address);
    if (isLearned()) recordLevel(level);
    return true;
}

void ELTAKO_FUD::learnFromStatus(std::uint8_t level, Address sender, Address address)
{
    const bool candidateLevel = level >= candidateLevelLow && level <= candidateLevelHigh;
    const bool fromCandidate = address != Address::allSenders && sender == candidateAddress;
    switch (learning) {
    case LearnState::Searching:
        if (address != Address::allSenders || !candidateLevel) return;
        if (sender != deviceAddress && packets().hasListener(sender)) return;
        candidateAddress = sender;
        learning = LearnState::CandidateSeen;
        packets().removeListener(Address::allSenders, weakListener());
        packets().addListener(sender, weakListener());
        learnClock.restart();
        teachCycle = 2;
        return;
    case LearnState::CandidateSeen:
        if (!fromCandidate || !candidateLevel) return;
        learning = LearnState::AwaitingOff;
        reportLearnProgress(1);
        learnClock.restart();
        send(offCommand[0], offCommand[1], offCommand[2], offCommand[3]);
        return;
    case LearnState::AwaitingOff:
        if (!fromCandidate || level != 0) return;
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

void ELTAKO_FUD::recordLevel(int level)
{
    const int value = level == 0 ? onLevel : level;
    const int old = dimValue;
    powerOn = level != 0;
    dimValue = value;
    storedProperties->setInt(dimValueProperty, value);
    storedProperties->set(powerProperty, level != 0 ? "on" : "");
    if (owner) {
        DevicePropertyTransaction batch(*owner);
        owner->markChanged(Property::dimValue);
        owner->markChanged(Property::power);
    }
    if (level >= 1) {
        publishLevelReport(level);
        if (old != value) onLevel = level;
    } else {
        publishEvent(VeskServiceKind::out_lvl_switch, "evt.binary.report", "bool", Json::Value(level != 0),
                     Json::Value(Json::objectValue));
    }
}

void ELTAKO_FUD::searchAgain()
{
    packets().removeListener(candidateAddress, weakListener());
    candidateAddress = Address();
    learning = LearnState::Searching;
    teachCycle = 0;
    packets().addListener(Address::allSenders, weakListener());
    reportLearnProgress(2);
}

void ELTAKO_FUD::dispatch()
{
    if (learnClock.sinceMark() <= teachPaceMs) return;
    learnClock.mark();
    if (!isLearning() || learning == LearnState::NoTeachIn) {
        pending.cancel();
        return;
    }
    if (learning != LearnState::AwaitingOff) {
        const auto& telegram = teachTelegrams[std::size_t(teachCycle)];
        send(telegram[0], telegram[1], telegram[2], telegram[3]);
        teachCycle = (teachCycle + 1) % int(teachTelegrams.size());
    } else if (learnClock.elapsed() >= confirmTimeoutMs) {
        searchAgain();
    } else {
        send(offCommand[0], offCommand[1], offCommand[2], offCommand[3]);
    }
}

bool ELTAKO_FUD::startLearning(Message* request, LearnHandler* handler)
{
    if (!DriverLegacy::startLearning(request, handler)) return false;
    schedule();
    candidateAddress = Address();
    learning = LearnState::Searching;
    teachCycle = 0;
    return true;
}

bool ELTAKO_FUD::stopLearning()
{
    if (!DriverLegacy::stopLearning()) return false;
    pending.cancel();
    packets().removeListener(candidateAddress, weakListener());
    candidateAddress = Address();
    learning = LearnState::NoTeachIn;
    packets().addListener(deviceAddress, weakListener());
    return true;
}
