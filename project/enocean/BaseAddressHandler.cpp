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

bool BaseAddressHandler::noticeReopen()
{
    const std::uint32_t connection = gateway_.connection();
    const bool reopened = seenConnection_ != 0 && connection != seenConnection_;
    seenConnection_ = connection;
    if (!reopened) return false;
    gatewayBaseId_ = Address();
    writesLeft_ = -1;
    retryDelay_ = firstRetryDelayMs;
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

bool BaseAddressHandler::update(bool periodic)
{
    // Both looks are taken: each keeps what it has seen.
    const bool reopened = noticeReopen();
    const bool heardAgain = noticeReturn();
    if (reopened || heardAgain) periodic = false;
    if (!gatewayBaseId_.isNone()) {
        if (!rewriteDue()) return true;
        updateGatewayBaseAddr();
        return !gatewayBaseId_.isNone();
    }
    if (!gateway_.isOpen()) return false;
    if (periodic) {
        if (!retryClock_.expired()) return false;
        retryDelay_ = retryDelayMs;
    }
    const Packet answer = askForBaseId(gateway_);
    retryClock_ = HL::TimeoutClock(retryDelay_, clock_);
    if (!answer.carriesBaseId()) {
        HL::log(HL::LogLevel::error, HL::LogTag::enocean, "Timed out while waiting for base address. Retrying in ",
                retryDelay_, " ms.");
        return false;
    }
    gatewayBaseId_ = Address::fromBytes(answer.data() + 1);
    writesLeft_ = answer.optionalData()[0];
    HL::log(HL::LogLevel::info, HL::LogTag::enocean, "Base address = 0x", Address::toString(gatewayBaseId_), ". (",
            writesLeft_, " changes left)");
    if (needsGatewayUpdate()) updateGatewayBaseAddr();
    return true;
}

// The module's answer, whatever its code, ends the writes of this run: a module that refuses
// the ID refuses it again. A write that failed on the line (not written whole, or not answered)
// may not have reached the module: it is made again, but never in the read that follows it,
// and a first retry delay after it at the soonest, so that a module that answers reads and
// loses writes costs a write a retry delay.
int BaseAddressHandler::updateGatewayBaseAddr()
{
    if (siteBaseIdState_ != SiteBaseIdState::Present || baseIdWrite_ == BaseIdWrite::answered) return -1;
    if (baseIdWrite_ == BaseIdWrite::failedOnLine && !rewriteClock_.expired()) return -1;
    const auto& id = siteBaseId_.bytes();
    const std::uint8_t command[] = {writeBaseIdCommand, id[0], id[1], id[2], id[3]};
    const int rc = gateway_.send(Packet::makeCommonCommand(command, sizeof command));
    if (gateway_.responseReceived()) {
        baseIdWrite_ = BaseIdWrite::answered;
        if (rc != 0)
            HL::log(HL::LogLevel::error, HL::LogTag::enocean,
                    "EnOceanBaseAddressHandler::updateGatewayBaseAddr(): Gateway returned error code: ", rc);
    } else {
        const std::int64_t delayMs = baseIdWrite_ == BaseIdWrite::none ? firstRetryDelayMs : retryDelayMs;
        baseIdWrite_ = BaseIdWrite::failedOnLine;
        rewriteClock_ = HL::TimeoutClock(delayMs, clock_);
        HL::log(HL::LogLevel::warn, HL::LogTag::enocean, "The write of the base address 0x",
                Address::toString(siteBaseId_), " failed on the line; writing it again in ", delayMs,
                " ms once the gateway answers.");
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

// A module that refused the site's ID keeps its own for the run: telegrams then leave from it.
bool BaseAddressHandler::siteBaseIdPending() const
{
    return needsGatewayUpdate() && baseIdWrite_ != BaseIdWrite::answered;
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

void BaseAddressHandler::rememberGatewayAddress()
{
    if (gatewayBaseId_.isNone() || gatewayBaseId_ == siteBaseId_) return;
    const std::string value = gatewayBaseId_ == Address::allSenders ? std::string() : Address::toString(gatewayBaseId_);
    if (storage_.setSetting(settingKey, value)) siteBaseId_ = gatewayBaseId_;
}

} // namespace EnOcean
