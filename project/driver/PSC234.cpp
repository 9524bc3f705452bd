/*
 * Drives a metered switch plug: it teaches the plug in, sends it switching commands and takes
 * power state and wattage from its telegrams. Teach-in is a dialogue kept in learnState: onTeachIn
 * answers a query, dispatch polls the sender, and the plug's confirmation completes it. If none
 * comes within the window, dispatch goes back to listening to all senders for another try.
 * pendingAddress, learnClock and the pending callback belong to that dialogue, while onData
 * handles telegrams once the plug is learned.
 */
#include "driver/PSC234.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/SwitchReports.h"
#include "driver/eltako/SwitchActuator.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "vesk/VeskCommand.h"

namespace {

using EnOcean::Address;

constexpr HL::CStringLiteralView powerProperty = "power";
constexpr HL::CStringLiteralView switchService = "out_bin_switch";
constexpr HL::CStringLiteralView binarySet = "cmd.binary.set";

constexpr std::uint8_t rorgUte = 0xD4;
constexpr std::uint8_t rorgMsc = 0xD1;
constexpr std::uint8_t rorgVld = 0xD2;
constexpr std::uint8_t uteAnswer = 0x91;
constexpr std::uint8_t fourBsAnswer = 0xF0;
// A5-12-01 readings: DB0 bit 3 marks a data telegram, bit 2 a current value.
constexpr std::uint8_t meterCurrentData = 0x0C;
// The window in which the plug confirms an answer, and the pace of the polls within it.
constexpr std::int64_t confirmWindowMs = 1999;
// With both limits the polls fall at about 800 and 1600 ms after an answer, as a third would come
// after the window closes.
constexpr std::int64_t pollPaceMs = 799;


// The length is tested before the bytes, so a short payload is not read past its end. The last
// byte must name the telegram type that onData and switchPower use.
bool isUteQuery(std::uint8_t rorg, const std::uint8_t* data, unsigned length)
{
    return rorg == rorgUte && length == 7 && data[4] == 0x09 && data[5] == 0x01 && data[6] == rorgVld;
}

// The masks leave some bits open: the low three of the second byte are ignored, and of the last
// byte only bit 7 must be set and bits 3 and 4 clear.
bool isFourBsQuery(std::uint8_t rorg, const std::uint8_t* data, unsigned length)
{
    return rorg == Packet::rorg4bs && length == 4 && data[0] == 0x48 && (data[1] & 0xF8) == 0x08 &&
           (data[3] & 0x98) == 0x80;
}

bool isConfirmation(std::uint8_t rorg, const std::uint8_t* data, unsigned length)
{
    return rorg == rorgMsc && length == 4 && data[0] == 0x03 && data[1] == 0x34;
}

} // namespace

PSC234::PSC234(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), true), powerOn(storedProperties->get(powerProperty) == "on")
{
}

const CapabilitySet& PSC234::capabilities() const
{
    return SwitchReports::meteredCapabilities;
}

HL::View<ServiceEntry> PSC234::thingServices() const
{
    return {SwitchReports::services, std::size(SwitchReports::services)};
}

// The registration address is ignored because the sender is compared with deviceAddress instead.
bool PSC234::onPacket(const Packet& packet, Address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender) || !packet.payload()) return false;
    const std::uint8_t* data = packet.payload();
    const unsigned length = packet.payloadLength();
    // A telegram that teach-in does not take falls through, so an already learned plug keeps
    // reporting while learning runs.
    if (isLearning() && onTeachIn(rorg, data, length, sender)) return true;
    if (!isLearned() || sender != deviceAddress) return false;
    return onData(rorg, data, length);
}

bool PSC234::onTeachIn(std::uint8_t rorg, const std::uint8_t* data, unsigned length, Address sender)
{
    const bool awaiting = learnState == LearnState::AwaitingQuery || learnState == LearnState::AwaitingRetry;
    const bool answeredOnce = learnState == LearnState::UteAnswered || learnState == LearnState::FourBsAnswered;
    if (awaiting && isUteQuery(rorg, data, length)) {
        std::uint8_t answer[7] = {uteAnswer};
        // The answer repeats the query's last six bytes and replaces only the first.
        std::copy(data + 1, data + 7, answer + 1);
        telegrams().sendTo(rorgUte, answer, sizeof answer, sender);
        answered(sender, LearnState::UteAnswered);
        return true;
    }
    // Also accepted after a UTE answer, which restarts the window for this second form. A UTE
    // query is not accepted in turn once a 4BS one has been answered.
    if ((awaiting || learnState == LearnState::UteAnswered) && isFourBsQuery(rorg, data, length)) {
        const std::uint8_t answer[4] = {data[0], data[1], data[2], fourBsAnswer};
        telegrams().sendTo(Packet::rorg4bs, answer, sizeof answer, sender);
        answered(sender, LearnState::FourBsAnswered);
        return true;
    }
    // Counts only after an answer has gone out; a confirmation heard earlier is ignored.
    if (answeredOnce && isConfirmation(rorg, data, length)) {
        setAddress(sender);
        learnState = LearnState::NoTeachIn;
        pendingAddress = Address();
        pending.cancel();
        reportLearnCompleted();
        return true;
    }
    return false;
}

// Narrows listening to the plug just answered and opens its confirmation window. The clock
// restarts before the callback is scheduled, so dispatch measures from this answer and not from an
// earlier one.
void PSC234::answered(Address sender, LearnState state)
{
    pendingAddress = sender;
    packets().removeListener(Address::allSenders, weakListener());
    packets().addListener(sender, weakListener());
    learnClock.restart();
    schedule();
    learnState = state;
    reportLearnProgress(1);
}

bool PSC234::onData(std::uint8_t rorg, const std::uint8_t* data, unsigned length)
{
    if (rorg == Packet::rorg4bs) {
        // Both bits must be set, so a teach-in telegram, which has bit 3 clear, is never read as
        // wattage.
        if (length != 4 || (data[3] & meterCurrentData) != meterCurrentData) return false;
        setWattage(Eltako::SwitchActuator::decodeMeterReading(data[0], data[1], data[2], data[3]));
        return true;
    }
    if (rorg != rorgVld) return false;
    if (length == 3) {
        // Bit 7 is not part of the output value. 0xE4 gives 100 and means on, 0x80 gives 0 and
        // means off, and values from 101 to 127 are rejected.
        const unsigned output = data[2] & 0x7F;
        if (data[0] != 0x04 || data[1] != 0x60 || output > 100) return false;
        setPowerState(output != 0);
        return true;
    }
    if (length != 6 || (data[0] & 0x0F) != 0x07 || (data[1] >> 5) != 3) return false;
    // The four bytes form a number with the highest byte first: 00 00 01 2C is 300 watts. The
    // casts come before the shifts because a byte promoted to int could overflow when shifted by
    // 24.
    setWattage(double(std::uint32_t(data[2]) << 24 | std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 8 | data[5]));
    return true;
}

void PSC234::setWattage(double watts)
{
    currentWattage = watts;
    if (owner) owner->markChanged(Property::wattage);
    publishMeterReport(currentWattage);
}

void PSC234::setPowerState(bool on)
{
    SwitchReports::recordPowerState(*this, on, powerOn, &currentWattage);
}

// Only sends the command and leaves powerOn alone; the state changes when onData receives the
// plug's status telegram. The output byte 0x64 is 100, which onData reads as on.
CommandResult PSC234::switchPower(bool on)
{
    if (!isLearned()) return CommandResult::failed();
    const std::uint8_t command[] = {0x01, 0x60, std::uint8_t(on ? 0x64 : 0x00)};
    return delivered(telegrams().sendTo(rorgVld, command, sizeof command, deviceAddress));
}

void PSC234::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != switchService || command.type != binarySet || command.val_t != "bool") return;
    // Both the declared type and the actual value must be boolean before asBool is called.
    if (!command.val.isBool()) return;
    const bool on = command.val.asBool();
    followBusCommand(switchPower(on), RetryValue::switching(on));
}

// Runs repeatedly while an answer awaits confirmation. Within the window it polls at the set pace,
// and after it the attempt is given up.
void PSC234::dispatch()
{
    const bool answeredOnce = learnState == LearnState::UteAnswered || learnState == LearnState::FourBsAnswered;
    if (learnClock.elapsed() <= confirmWindowMs) {
        if (learnClock.sinceMark() <= pollPaceMs) return;
        // The dialogue has ended in the meantime, so there is nobody left to poll.
        if (!answeredOnce) {
            pending.cancel();
            return;
        }
        const std::uint8_t poll[] = {0x03, 0x31, 0x08};
        telegrams().sendTo(rorgMsc, poll, sizeof poll, pendingAddress);
        learnClock.mark();
        return;
    }
    // Puts back the all-senders listener that answered removed; without it a repeated query would
    // not be heard.
    if (answeredOnce) {
        packets().removeListener(pendingAddress, weakListener());
        packets().addListener(Address::allSenders, weakListener());
        learnState = LearnState::AwaitingRetry;
        reportLearnProgress(2);
    }
    pending.cancel();
}

bool PSC234::startLearning(Message* request, LearnHandler* handler)
{
    if (!EnOcean::Driver::startLearning(request, handler)) return false;
    // Set only once the base class has accepted the start, so a refused request does not disturb a
    // teach-in already running.
    learnState = LearnState::AwaitingQuery;
    return true;
}

bool PSC234::stopLearning()
{
    if (!EnOcean::Driver::stopLearning()) return false;
    pending.cancel();
    packets().removeListener(pendingAddress, weakListener());
    pendingAddress = Address();
    learnState = LearnState::NoTeachIn;
    // Must follow the removal above: when a known plug is taught in again, pendingAddress can
    // equal deviceAddress, and the reverse order would leave the driver deaf to its own plug.
    packets().addListener(deviceAddress, weakListener());
    return true;
}
