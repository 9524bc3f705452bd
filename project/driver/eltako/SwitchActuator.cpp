/*
 * Switches a relay by RPS telegrams and follows its state through the statuses it sends back; a
 * metered one also decodes power readings. switchPower only sends, and the state changes in
 * setPowerState, reached from onPacket or at the end of a teach-in. In a teach-in dispatch repeats
 * the switch telegram of the current phase while onLearnStatus counts matching answers; they share
 * learnStep, learnConfirmations, pickedSender and unansweredTelegrams. SwitchBytes supplies what
 * differs between the models, so the sequence itself is the same for them.
 */
#include "driver/eltako/SwitchActuator.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/SwitchReports.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "enocean/ServiceEntry.h"
#include "enocean/TelegramSender.h"
#include "vesk/VeskCommand.h"

namespace Eltako {

namespace {

using EnOcean::Address;

constexpr HL::CStringLiteralView powerProperty = "power";
constexpr HL::CStringLiteralView switchService = "out_bin_switch";
constexpr HL::CStringLiteralView binarySet = "cmd.binary.set";
constexpr std::uint8_t statusOn = 0x70;
constexpr std::uint8_t statusOff = 0x50;
// Compared with "not above", so a telegram is due from 3000 ms on.
constexpr std::int64_t resendMs = 2999;
// Teach-in telegrams the picked sender may leave unanswered before the teach-in looks for an
// actuator among all senders again: it picked a stray status, not an actuator in learn mode.
constexpr int unansweredTelegramsAllowed = 2;

// A5-12-01 meter telegrams: DB0 bit 3 marks a data telegram, bit 2 a current value.
constexpr std::uint8_t meterDataTelegram = 0x08;
constexpr std::uint8_t meterCurrentValue = 0x04;
// The two lowest bits of DB0 pick the divisor, which keeps the index within the four entries of
// the table in decodeMeterReading.
constexpr std::uint8_t meterDivisorBits = 0x03;


} // namespace

// The bytes are kept as a reference, not copied, so the caller must pass an object that outlives
// the driver, such as a constant at namespace scope.
SwitchActuator::SwitchActuator(Device& device, std::shared_ptr<StoredProperties> properties, bool metered,
                               const SwitchBytes& bytes)
    : DriverLegacy(device, std::move(properties)),
      bytes(bytes),
      metered(metered),
      powerOn(storedProperties->get(powerProperty) == "on")
{
}

const CapabilitySet& SwitchActuator::capabilities() const
{
    return metered ? SwitchReports::meteredCapabilities : SwitchReports::switchCapabilities;
}

HL::View<ServiceEntry> SwitchActuator::thingServices() const
{
    // Without a meter just the first table entry is offered, so the switch service has to stay
    // first in that table.
    return {SwitchReports::services, metered ? std::size(SwitchReports::services) : 1};
}

void SwitchActuator::start()
{
    DriverLegacy::start();
    // Meter telegrams may come from a second ID, which needs a listener besides the one for the
    // device's own address. stop and unlearn remove it again.
    if (metered) packets().addListener(EnOcean::baseIdSenderAddress(deviceAddress), weakListener());
}

void SwitchActuator::stop()
{
    DriverLegacy::stop();
    if (metered) packets().removeListener(EnOcean::baseIdSenderAddress(deviceAddress), weakListener());
}

bool SwitchActuator::unlearn()
{
    // Copied first, because the base call may clear the address from which the second listener's
    // address is derived.
    const Address before = deviceAddress;
    const bool unlearned = DriverLegacy::unlearn();
    if (unlearned && metered) packets().removeListener(EnOcean::baseIdSenderAddress(before), weakListener());
    return unlearned;
}

bool SwitchActuator::startLearning(Message* request, LearnHandler* handler)
{
    if (!DriverLegacy::startLearning(request, handler)) return false;
    schedule();
    learnConfirmations = 0;
    pickedSender = Address();
    return true;
}

bool SwitchActuator::stopLearning()
{
    const bool stopped = DriverLegacy::stopLearning();
    if (stopped) {
        pending.cancel();
        forgetPickedSender();
    }
    return stopped;
}

// An unfinished teach-in lets go of the sender it picked, so that another actuator's status
// is never taken for this device's.
void SwitchActuator::forgetPickedSender()
{
    // The listener of the device's own address stays, even if the teach-in had picked that same
    // address.
    if (!pickedSender.isNone() && pickedSender != deviceAddress) packets().removeListener(pickedSender, weakListener());
    pickedSender = Address();
}

void SwitchActuator::dispatch()
{
    // The cast makes a negative elapsed time, as after a clock step backwards, a huge number, so
    // it can't block sending.
    if (static_cast<std::uint64_t>(resendClock.elapsed()) <= resendMs) return;
    resendClock.restart();
    if (!isLearning()) {
        pending.cancel();
    } else if (!pickedSender.isNone()) {
        // After a pick the count starts at 0; two calls raise it to 2, and the third finds the
        // limit reached and returns to phase 0. The telegram sent below then already belongs to
        // that phase.
        if (unansweredTelegrams == unansweredTelegramsAllowed)
            listenToAllSendersAgain();
        else
            ++unansweredTelegrams;
    }
    // For the FSR14 phase 0 switches on, sending 0x50 and awaiting 0x70, and phase 1 switches off,
    // sending 0x70 and awaiting 0x50. The FSR61 sends and awaits 0x50 first, then 0x70.
    switchPower(learnStep == 0 ? bytes.phase0Switch : bytes.phase1Switch);
}

// Back to phase 0, the step the learn handler was told of notwithstanding: the steps of this
// teach-in are its phases.
void SwitchActuator::listenToAllSendersAgain()
{
    forgetPickedSender();
    packets().addListener(Address::allSenders, weakListener());
    learnConfirmations = 0;
    unansweredTelegrams = 0;
    learnStep = 0;
}

// Needs setAddress to have run, since the meter listener is derived from the new device address.
// The picked sender is cleared so that a later cleanup leaves the listener of that address alone.
void SwitchActuator::learnCompleted()
{
    pickedSender = Address();
    reportLearnCompleted();
    pending.cancel();
    if (metered) packets().addListener(EnOcean::baseIdSenderAddress(deviceAddress), weakListener());
}

CommandResult SwitchActuator::switchPower(bool on)
{
    const int offset = senderOffset();
    // A negative offset means there is no sender ID to send from.
    if (offset < 0) return CommandResult::failed();
    const std::uint8_t data = on ? bytes.on : bytes.off;
    return delivered(telegrams().send(Packet::rorgRps, &data, 1, offset));
}

void SwitchActuator::onCommand(const VeskCommand& command, HL::StringView)
{
    if (command.serv != switchService || command.type != binarySet || command.val_t != "bool") return;
    if (!command.val.isBool()) return;
    const bool on = command.val.asBool();
    followBusCommand(switchPower(on), RetryValue::switching(on));
}

// DB3 is the highest byte of the reading. With DB3 0x00, DB2 0x09, DB1 0xC4 and DB0 0x0D the
// reading is 0x0009C4, or 2500; the low bits of DB0 are 1, so the result is 2500 / 10 = 250.
double SwitchActuator::decodeMeterReading(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0)
{
    static constexpr double divisors[] = {1.0, 10.0, 100.0, 1000.0};
    const std::uint32_t reading = std::uint32_t(db3) << 16 | std::uint32_t(db2) << 8 | db1;
    return double(reading) / divisors[db0 & meterDivisorBits];
}

bool SwitchActuator::onMeterTelegram(const Packet& packet, Address sender)
{
    std::uint8_t db3 = 0, db2 = 0, db1 = 0, db0 = 0;
    if (packet.payloadLength() != 4 || !metered || !Address::matches(deviceAddress, sender)) return false;
    if (!packet.get4bsData(db3, db2, db1, db0)) return false;
    // Both bits must be set: 0x0D passes, while 0x09 lacks the current-value bit and is left
    // unused, so it can't overwrite the wattage.
    if ((db0 & (meterDataTelegram | meterCurrentValue)) != (meterDataTelegram | meterCurrentValue)) return false;
    currentWattage = decodeMeterReading(db3, db2, db1, db0);
    if (owner) owner->markChanged(Property::wattage);
    publishMeterReport(currentWattage);
    return true;
}

bool SwitchActuator::onPacket(const Packet& packet, Address address)
{
    std::uint8_t rorg = 0;
    Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender) || !packet.payload()) return false;
    // Checked ahead of the teach-in, so a meter telegram isn't counted as an answer to a switch
    // telegram.
    if (rorg == Packet::rorg4bs) return onMeterTelegram(packet, sender);
    if (rorg != Packet::rorgRps || packet.payloadLength() != 1) return false;
    const std::uint8_t status = packet.payload()[0];
    if (isLearning()) return onLearnStatus(status, sender, address);
    // Other RPS bytes are reported as unused and leave the power state alone.
    if (status != statusOn && status != statusOff) return false;
    setPowerState(status == statusOn);
    return true;
}

// Phase 0 takes three matching statuses: one heard among all senders, which picks the sender, and
// two under that sender's own address. Phase 1 needs one more, with the other status byte, to
// complete.
bool SwitchActuator::onLearnStatus(std::uint8_t status, Address sender, Address address)
{
    const bool specific = address != Address::allSenders;
    if (learnStep == 1) {
        if (status != bytes.phase1Status || !specific) return false;
        // The order matters: learnCompleted works with the new address, and the state is recorded
        // once the teach-in is over.
        setAddress(sender);
        learnCompleted();
        setPowerState(bytes.learnedState);
        return true;
    }
    if (learnStep != 0) {
        stopLearning();
        return true;
    }
    if (status != bytes.phase0Status) return false;
    switch (learnConfirmations) {
    case 0:
        if (specific) return false;
        if (isOwnedByAnother(sender)) return false;
        // From here the sender is heard through its own listener, which is how the next
        // confirmations are told from the first.
        packets().removeListener(Address::allSenders, weakListener());
        packets().addListener(sender, weakListener());
        pickedSender = sender;
        learnConfirmations = 1;
        unansweredTelegrams = 0;
        return true;
    case 1:
        if (!specific) return false;
        learnConfirmations = 2;
        return true;
    case 2:
        if (!specific) return false;
        // Gives the first telegram of the next phase a full interval, and the picked sender a
        // fresh allowance of unanswered telegrams.
        resendClock.restart();
        unansweredTelegrams = 0;
        advanceLearnProgress();
        return true;
    default:
        stopLearning();
        return false;
    }
}

void SwitchActuator::setPowerState(bool on)
{
    // A null wattage marks a device without a meter; a metered one passes its last reading, or
    // noWattage before the first.
    SwitchReports::recordPowerState(*this, on, powerOn, metered ? &currentWattage : nullptr);
}

} // namespace Eltako
