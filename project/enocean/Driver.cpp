#include "enocean/Driver.h"

#include "data/device/DeviceEnvironment.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/device.h"
#include "enocean/BaseAddressHandler.h"
#include "enocean/PacketHandler.h"
#include "enocean/TelegramSender.h"
#include "request/Message.h"
#include "service/LearnHandler.h"
#include "util/LogTags.h"

namespace EnOcean {

namespace {

constexpr HL::CStringLiteralView addressProperty = "deviceAddr";
constexpr std::size_t addressTextLength = 8;

template <typename... Parts>
void logWarning(const Parts&... parts)
{
    HL::log(HL::LogLevel::warn, HL::LogTag::enocean, parts...);
}

// A stored ID that no device can have (0, or all senders) leaves the device not taught in:
// registered under all senders, it would act on every neighbour's telegram.
Address storedAddress(const std::string& text, const Device& device)
{
    if (text.size() != addressTextLength) return Address();
    const Address address = Address::parse(text);
    if (address.isDeviceId()) return address;
    logWarning("device ", device.id(), ": stored deviceAddr ", text, " is not a device ID; the device is not learned.");
    return Address();
}

} // namespace

Driver::Driver(Device& device, std::shared_ptr<StoredProperties> properties, bool handlesCommands)
    : DispatchableDriver(device, std::move(properties)),
      addressText(storedProperties->get(addressProperty)),
      deviceAddress(storedAddress(addressText, device)),
      handlesCommands(handlesCommands)
{
    registerCommandHandler();
}

// The packet handler keeps only weak references, so nothing is unregistered here; the
// command hook goes with its handle.
Driver::~Driver() = default;

PacketHandler& Driver::packets() const { return environment.packetHandler(); }

TelegramSender& Driver::telegrams() const { return environment.telegramSender(); }

void Driver::followBusCommand(CommandResult result, RetryValue value)
{
    if (!owner) return;
    if (result.awaitsLink())
        environment.expectReport(*owner, value, result);
    else
        environment.dropRetries(owner->id());
}

CommandResult Driver::delivered(int result) const
{
    switch (result) {
    case 0:
        return CommandResult(true);
    case TelegramSender::waitsForLink:
        logWarning("device ", device.id(), ": telegram not sent, ", TelegramSender::linkText(telegrams().link()), ".");
        return CommandResult::awaitingLink();
    case TelegramSender::unconfirmed:
    case TelegramSender::unheard:
        logWarning("device ", device.id(), ": telegram written to the gateway, which did not confirm it.");
        return result == TelegramSender::unheard ? CommandResult::writtenUnheard()
                                                 : CommandResult::writtenUnconfirmed();
    case TelegramSender::noSender:
        logWarning("device ", device.id(), ": telegram not sent, the hub has no sender ID for it.");
        return CommandResult::failed();
    default:
        HL::log(HL::LogLevel::error, HL::LogTag::enocean, "device ", device.id(),
                ": telegram not taken by the gateway, response code ", result, ".");
        return CommandResult::failed();
    }
}

void Driver::start()
{
    packets().addListener(deviceAddress, weakListener());
}

void Driver::stop()
{
    const std::weak_ptr<Listener> self = weakListener();
    packets().removeListener(deviceAddress, self);
    packets().removeListener(Address::allSenders, self);
}

std::weak_ptr<Listener> Driver::weakListener()
{
    if (!listenerSelfMade) {
        if (const std::shared_ptr<::Driver> self = weak_from_this().lock())
            listenerSelf = std::static_pointer_cast<Driver>(self);
        listenerSelfMade = true;
    }
    return listenerSelf;
}

void Driver::onCommand(const VeskCommand&, HL::StringView) {}

// The learn handler holds a completion that waits: the device took its address, and the
// teach-in is stored, and reported completed, once the handler calls reportLearnCompleted again.
bool Driver::isLearning() const
{
    return learnHandler != nullptr && !(owner && learnHandler->holdsWaitingCompletion(*owner));
}

bool Driver::startLearning(Message* request, LearnHandler* handler)
{
    if (learnHandler) {
        if (request) request->respondError("Device already learning.");
        return false;
    }
    if (environment.baseAddressHandler().baseAddress().isNone()) {
        if (request) request->respondError("there is a problem with the EnOcean module.");
        return false;
    }
    packets().addListener(Address::allSenders, weakListener());
    learnHandler = handler;
    learnStep = 0;
    pairedBeforeTeachIn = !deviceAddress.isNone();
    taughtAddressStored = false;
    return true;
}

bool Driver::stopLearning()
{
    if (!learnHandler) return false;
    learnHandler = nullptr;
    packets().removeListener(Address::allSenders, weakListener());
    learnStep = 0;
    giveBackTaughtAddress();
    return true;
}

// A teach-in that ends unfinished (its address or the rest of the device not stored, or stopped)
// leaves the device unpaired, as the file has it, so that the app is not shown a pairing a restart
// undoes. A taught address the file took is removed from it first; where the file refuses that,
// the device keeps the address, as the file does. One still waiting among the deferred writes gives
// way to the removal.
void Driver::giveBackTaughtAddress()
{
    if (pairedBeforeTeachIn || deviceAddress.isNone()) return;
    if (taughtAddressStored) {
        if (!storeAddress("")) return;
    } else {
        storedProperties->set(addressProperty, "");
    }
    forgetAddress();
}

void Driver::forgetAddress()
{
    packets().removeListener(deviceAddress, weakListener());
    deviceAddress = Address();
    commandRegistration.cancel();
}

// Unpaired only once the file no longer holds the address, which a restart would pair again
// with: refused, the device stays paired as it was. The old address text stays; a running
// teach-in goes on.
bool Driver::unlearn()
{
    if (deviceAddress.isNone()) return true;
    if (!storeAddress("")) return false;
    forgetAddress();
    return true;
}

void Driver::setAddress(Address address)
{
    if (address == deviceAddress) return;
    if (!address.isDeviceId()) {
        logWarning("teach-in refused the sender ", Address::toString(address), ": it is not a device ID.");
        return;
    }
    std::string text = Address::toString(address);
    storedProperties->set(addressProperty, text);
    const std::weak_ptr<Listener> self = weakListener();
    packets().removeListener(deviceAddress, self);
    packets().addListener(address, self);
    deviceAddress = address;
    addressText = std::move(text);
    registerCommandHandler();
}

bool Driver::learnFromTeachIn(bool teachInTelegram, Address sender)
{
    if (!teachInTelegram || !isLearning() || isOwnedByAnother(sender)) return false;
    setAddress(sender);
    reportLearnCompleted();
    return true;
}

bool Driver::isOwnedByAnother(Address sender) const
{
    return sender != deviceAddress && packets().hasListener(sender);
}

void Driver::reportLearnProgress(std::int64_t step)
{
    learnStep = step;
    if (learnHandler && owner) learnHandler->reportLearnProgress(*owner, step);
}

void Driver::advanceLearnProgress()
{
    reportLearnProgress(learnStep + 1);
}

// A teach-in that gave the device no address is not a success: it goes on until a proper
// teach-in telegram comes or the learn handler stops it. One whose device answered while the
// file takes no write (the outcome of an earlier change unknown) is not lost for it: its device
// answered once and may not again. It waits, the device working as taught meanwhile, and is
// stored, and answered, once the learn handler calls this again with the outcome known.
void Driver::reportLearnCompleted()
{
    if (!learnHandler) return;
    if (!isLearned()) {
        logWarning("teach-in completed without a device address; still learning.");
        return;
    }
    packets().removeListener(Address::allSenders, weakListener());
    if (owner && learnHandler->completionWaits(*owner, {this, &Driver::reportLearnCompleted})) return;
    environment.baseAddressHandler().rememberGatewayAddress();
    // The teach-in counts as done only with its address in the file, not waiting among the
    // deferred writes.
    const bool stored = storeAddress(addressText);
    taughtAddressStored = stored;
    LearnHandler* handler = learnHandler;
    if (owner) handler->reportLearnCompleted(*owner, stored);
    learnHandler = nullptr;
    learnStep = 0;
}

bool Driver::storeAddress(HL::TemporaryStringView text)
{
    Transaction transaction(storedProperties->database().get());
    return transaction.isActive() && storedProperties->setNow(addressProperty, text) && transaction.commit();
}

} // namespace EnOcean
