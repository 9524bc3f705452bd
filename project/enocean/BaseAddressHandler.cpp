#include "enocean/BaseAddressHandler.h"

#include "data/datastorage.h"
#include "enocean/Gateway.h"
#include "enums/ErrorList.h"
#include "util/LogTags.h"

#include <utility>

namespace EnOcean {

namespace {

constexpr std::uint8_t writeBaseIdCommand = 0x07;
constexpr std::uint32_t ownSenderCount = 128;

constexpr int unknownBaseIdError = 503;
constexpr int silentModuleError = 504;
constexpr int differentBaseIdError = 502;

// The module's answer to a base-ID read; an empty RESPONSE when it did not answer.
Packet askForBaseId(Gateway& gateway)
{
    if (gateway.sendNoWait(Packet::makeBaseIdRead()) && gateway.awaitResponsePacket()) return gateway.lastResponse();
    return Packet(Packet::response, 0, 0);
}

// The site's base ID from the text of its setting; none when the text is unusable.
Address siteBaseIdOf(const std::string& text)
{
    const Address parsed = text.size() == 8 ? Address::parse(text) : Address();
    return parsed == Address::allSenders ? Address() : parsed;
}

} // namespace

BaseAddressHandler::BaseAddressHandler(DataStorage& dataStorage, Gateway& gateway, HL::TimeoutClock::TimeSource clock)
    : storage_(dataStorage), gateway_(gateway), clock_(clock), retryClock_(firstRetryDelayMs, clock)
{
    storage_.addListener(static_cast<DataInterfaces::ErrorProvider*>(this));
    storage_.addListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    update(false);
}

BaseAddressHandler::~BaseAddressHandler()
{
    storage_.removeListener(static_cast<DataInterfaces::ErrorProvider*>(this));
    storage_.removeListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
}

// A new line may hold another module: what was read of the old one, and the write it answered,
// are forgotten, and the module found gets the write as at start.
bool BaseAddressHandler::noticeReopen()
{
    const std::uint32_t connection = gateway_.connection();
    const bool reopened = seenConnection_ != 0 && connection != seenConnection_;
    seenConnection_ = connection;
    if (!reopened) return false;
    gatewayBaseId_ = Address();
    writesLeft_ = -1;
    failedReads_ = 0;
    changeWrite(BaseIdWrite::none);
    return true;
}

// A module heard again takes frames: an unknown base ID is asked at once, not at the next
// periodic read, so that what waits for it goes out as soon as the module is back.
bool BaseAddressHandler::noticeReturn()
{
    const std::uint32_t returns = gateway_.returns();
    return std::exchange(seenReturns_, returns) != returns;
}

bool BaseAddressHandler::rewriteDue() const
{
    return baseIdWrite_ == BaseIdWrite::failedOnLine && rewriteClock_.expired() && needsGatewayUpdate() &&
           gateway_.isOpen() && !gateway_.isUnresponsive();
}

void BaseAddressHandler::changeWrite(BaseIdWrite next)
{
    if (next == BaseIdWrite::failedOnLine) {
        const std::int64_t delayMs = baseIdWrite_ == BaseIdWrite::failedOnLine ? retryDelayMs : firstRetryDelayMs;
        rewriteClock_ = HL::TimeoutClock(delayMs, clock_);
        HL::log(HL::LogLevel::warn, HL::LogTag::enocean, "The write of the base address 0x",
                Address::toString(siteBaseId_), " failed on the line; writing it again in ", delayMs,
                " ms once the gateway answers.");
    }
    baseIdWrite_ = next;
}

// Every telegram waits while the base ID is unknown, so a read that fails is made again a first
// retry delay later however often it failed; a module that answers nothing counts as silent
// after a few, and is then asked by the gateway's probes, whose answer brings the next read.
bool BaseAddressHandler::update(bool periodic)
{
    // Both looks are taken: each keeps what it has seen.
    const bool reopened = noticeReopen();
    const bool heardAgain = noticeReturn();
    if (reopened || heardAgain) periodic = false;
    if (!gatewayBaseId_.isNone()) {
        if (rewriteDue()) updateGatewayBaseAddr();
        return !gatewayBaseId_.isNone();
    }
    if (!gateway_.isOpen() || gateway_.isUnresponsive()) return false;
    if (periodic && !retryClock_.expired()) return false;
    readBaseId();
    return !gatewayBaseId_.isNone();
}

// An answer that shows another ID than the one the module answered it took may be a repeated
// answer of an earlier read: the ID stays unknown until a second read, which is believed.
void BaseAddressHandler::readBaseId()
{
    const Packet answer = askForBaseId(gateway_);
    retryClock_ = HL::TimeoutClock(firstRetryDelayMs, clock_);
    if (!answer.carriesBaseId()) return noteFailedRead();
    failedReads_ = 0;
    const Address read = Address::fromBytes(answer.data() + 1);
    const bool written = baseIdWrite_ == BaseIdWrite::taken || baseIdWrite_ == BaseIdWrite::doubted;
    if (written && read != siteBaseId_) {
        const bool again = baseIdWrite_ == BaseIdWrite::doubted;
        HL::log(HL::LogLevel::warn, HL::LogTag::enocean, "The gateway took the base address 0x",
                Address::toString(siteBaseId_), " but a read shows 0x", Address::toString(read),
                again ? " again: it keeps that one." : "; reading it again.");
        changeWrite(again ? BaseIdWrite::settled : BaseIdWrite::doubted);
        if (!again) return;
    } else if (written) {
        changeWrite(BaseIdWrite::settled);
    }
    gatewayBaseId_ = read;
    writesLeft_ = answer.optionalData()[0];
    HL::log(HL::LogLevel::info, HL::LogTag::enocean, "Base address = 0x", Address::toString(gatewayBaseId_), ". (",
            writesLeft_, " changes left)");
    if (needsGatewayUpdate()) updateGatewayBaseAddr();
}

// A read that keeps failing is said as it begins and then at each doubling of the count, so a
// module that refuses reads costs a few lines a day, not one every few seconds.
void BaseAddressHandler::noteFailedRead()
{
    ++failedReads_;
    if ((failedReads_ & (failedReads_ - 1)) != 0) return;
    if (failedReads_ == 1)
        HL::log(HL::LogLevel::error, HL::LogTag::enocean, "Timed out while waiting for base address. Retrying in ",
                firstRetryDelayMs, " ms.");
    else
        HL::log(HL::LogLevel::error, HL::LogTag::enocean, "Timed out while waiting for base address (", failedReads_,
                " reads in a row). Retrying in ", firstRetryDelayMs, " ms.");
}

// The module's answer, whatever its code, ends the writes to it: a module that refuses the ID
// refuses it again, and one that took it is read until it shows it. A write that failed on the
// line (not written whole, or not answered) may not have reached the module: it is made again,
// but never in the read that follows it, and a first retry delay after it at the soonest, so
// that a module that answers reads and loses writes costs a write a retry delay.
int BaseAddressHandler::updateGatewayBaseAddr()
{
    const bool mayWrite = baseIdWrite_ == BaseIdWrite::none || baseIdWrite_ == BaseIdWrite::failedOnLine;
    if (siteBaseIdState_ != SiteBaseIdState::Present || !mayWrite) return -1;
    if (baseIdWrite_ == BaseIdWrite::failedOnLine && !rewriteClock_.expired()) return -1;
    const auto& id = siteBaseId_.bytes();
    const std::uint8_t command[] = {writeBaseIdCommand, id[0], id[1], id[2], id[3]};
    const int rc = gateway_.send(Packet::makeCommonCommand(command, sizeof command));
    if (!gateway_.responseReceived()) {
        changeWrite(BaseIdWrite::failedOnLine);
    } else if (rc == 0) {
        changeWrite(BaseIdWrite::taken);
    } else {
        changeWrite(BaseIdWrite::settled);
        HL::log(HL::LogLevel::error, HL::LogTag::enocean,
                "EnOceanBaseAddressHandler::updateGatewayBaseAddr(): Gateway returned error code: ", rc);
    }
    gatewayBaseId_ = Address();
    writesLeft_ = -1;
    update(false);
    return rc;
}

bool BaseAddressHandler::needsGatewayUpdate() const
{
    return siteBaseIdState_ == SiteBaseIdState::Present && !siteBaseId_.isNone() && !gatewayBaseId_.isNone() &&
           siteBaseId_ != gatewayBaseId_;
}

// A module that refused the site's ID keeps its own while it stays on the line: telegrams then
// leave from it.
bool BaseAddressHandler::siteBaseIdPending() const
{
    return needsGatewayUpdate() && baseIdWrite_ != BaseIdWrite::settled;
}

void BaseAddressHandler::onSettingsRead()
{
    const Address parsed = siteBaseIdOf(storage_.getSetting(settingKey));
    if (!parsed.isNone()) {
        siteBaseId_ = parsed;
        siteBaseIdState_ = SiteBaseIdState::Present;
    } else {
        // A site without a stored ID has none: a restore without it must not keep the old one.
        siteBaseId_ = Address();
        siteBaseIdState_ = SiteBaseIdState::Absent;
    }
    if (needsGatewayUpdate()) updateGatewayBaseAddr();
}

void BaseAddressHandler::getErrors(ErrorList& errors)
{
    if (gateway_.isOpen() && gatewayBaseId_.isNone())
        errors.add(unknownBaseIdError,
                   "Could not get the address of the EnOcean gateway. Learning EnOcean devices will fail.",
                   Json::Value(Json::objectValue));
    // Commands to radio devices wait meanwhile: the app learns why they do not take effect.
    if (gateway_.isUnresponsive())
        errors.add(silentModuleError,
                   "The EnOcean gateway does not answer: there is a problem with the EnOcean module. Switching and "
                   "dimming of EnOcean devices wait until it answers again.",
                   Json::Value(Json::objectValue));
    if (needsGatewayUpdate())
        errors.add(differentBaseIdError,
                   "The EnOcean gateway has a different address from the one previously used for this site.",
                   Json::Value(Json::objectValue));
}

Address BaseAddressHandler::senderAddress(int offset) const
{
    if (offset < 0) return Address();
    return Address(gatewayBaseId_.value() + std::uint32_t(offset));
}

bool BaseAddressHandler::isOwnSender(Address sender) const
{
    return sender.value() - gatewayBaseId_.value() < ownSenderCount;
}

// The devices taught in before obey the site's senders: while the site's ID is still to be
// written into the module, the module's own is not the site's.
void BaseAddressHandler::rememberGatewayAddress()
{
    if (gatewayBaseId_.isNone() || gatewayBaseId_ == siteBaseId_ || siteBaseIdPending()) return;
    const std::string value = gatewayBaseId_ == Address::allSenders ? std::string() : Address::toString(gatewayBaseId_);
    if (storage_.setSetting(settingKey, value)) siteBaseId_ = gatewayBaseId_;
}

} // namespace EnOcean
