/*
 * Turns a driver's telegram into one radio packet, hands it to the gateway and folds the outcome
 * into a single int. The public send calls all end in sendFrom, which checks the offset, then the
 * link state, and only then asks for the sender address and builds the packet. The write counter
 * it compares around a send belongs to the gateway's owed answers, the same object the three
 * counter getters read.
 */
#include "enocean/TelegramSender.h"

#include "enocean/BaseAddressHandler.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/Gateway.h"
#include "enocean/Packet.h"
#include "util/KeyedRows.h"

TelegramSender::TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler,
                               EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer)
    : gateway_(gateway), baseAddressHandler_(baseAddressHandler), baseOffsetOrganizer_(baseOffsetOrganizer)
{
}

int TelegramSender::send(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, int senderOffset)
{
    return sendFrom(senderOffset, rorg, payload, length, EnOcean::Address());
}

int TelegramSender::send4BS(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, int senderOffset)
{
    const std::uint8_t payload[] = {db3, db2, db1, db0};
    return send(Packet::rorg4bs, payload, sizeof payload, senderOffset);
}

int TelegramSender::sendTo(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                           EnOcean::Address destination)
{
    return sendFrom(baseOffsetOrganizer_.sharedOffset(), rorg, payload, length, destination);
}

// A telegram from a sender the module does not own reaches no actuator that obeys the hub,
// and the module still answers it with success: it is never written.
int TelegramSender::sendFrom(int senderOffset, std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                             EnOcean::Address destination)
{
    // Tested before the link, so a bad offset gives noSender even while the line is closed.
    if (senderOffset < 0 || senderOffset >= EnOcean::BaseOffsetOrganizer::offsetCount) return noSender;
    const Link state = link();
    // The three states turned away here return before a sender address is asked for, so none is
    // derived from an unknown base ID.
    if (state != Link::ready && state != Link::moduleSilent) return waitsForLink;
    const EnOcean::Address sender = baseAddressHandler_.senderAddress(senderOffset);
    const Packet packet = Packet::makeRadio(rorg, payload, length, sender, destination);
    if (state == Link::moduleSilent) return gateway_.sendNoWait(packet) ? unheard : waitsForLink;
    // Must be read before the send: only a count that moved shows that this frame was written.
    // With no answer, 41 before and 42 after gives unconfirmed, while 41 both times gives
    // waitsForLink.
    const std::uint64_t writesBefore = gateway_.owedAnswers().writes();
    const int code = gateway_.send(packet);
    // A code of -1 alone is ambiguous, so responseReceived separates an answer without a code from
    // no answer at all.
    if (code != -1 || gateway_.responseReceived()) return code;
    // No answer: a frame the line took whole may have reached the air, also when its line went
    // away before the answer came; one it did not take whole did not.
    return gateway_.owedAnswers().writes() != writesBefore ? unconfirmed : waitsForLink;
}

// The first obstacle found wins, so a closed line hides an unknown base ID. Silence is tested
// last: moduleSilent therefore implies an open line and a usable base ID, which sendFrom relies on
// when it still writes in that state.
TelegramSender::Link TelegramSender::link() const
{
    if (!gateway_.isOpen()) return Link::lineClosed;
    if (baseAddressHandler_.baseAddress().isNone()) return Link::baseIdUnknown;
    if (baseAddressHandler_.siteBaseIdPending()) return Link::baseIdNotSites;
    if (gateway_.isUnresponsive()) return Link::moduleSilent;
    return Link::ready;
}

std::uint64_t TelegramSender::writes() const
{
    return gateway_.owedAnswers().writes();
}

std::uint64_t TelegramSender::answeredThrough() const
{
    return gateway_.owedAnswers().answeredThrough();
}

std::uint64_t TelegramSender::settledThrough() const
{
    return gateway_.owedAnswers().settledThrough();
}

const char* TelegramSender::linkText(Link link)
{
    static constexpr HL::KeyedText<Link> rows[] = {
        {Link::ready, "the gateway's line did not take it"},
        {Link::lineClosed, "the gateway's line is not open"},
        {Link::baseIdUnknown, "the gateway's base ID is not known yet"},
        {Link::baseIdNotSites, "the gateway's base ID is not the site's yet"},
        {Link::moduleSilent, "the gateway does not answer"},
    };
    static_assert(HL::textsFollowKeys(rows));
    return HL::textOf(rows, link);
}
