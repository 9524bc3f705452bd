#pragma once

#include "driver/CommandLink.h"
#include "enocean/Address.h"

#include <cstddef>
#include <cstdint>

class Gateway;
class Packet;
namespace EnOcean {
class BaseAddressHandler;
class BaseOffsetOrganizer;
} // namespace EnOcean

// Sends the drivers' radio telegrams from one of the hub's sender IDs (the gateway's base ID
// plus an offset) and returns what became of each: the module's return code when it answered
// (0 for accepted, any other a refusal; -1 for an answer without one), `unconfirmed` when the
// whole frame was written but no answer came in its wait (also when the line went away before
// it could come: the frame may have reached the air), `unheard` when it was written to a
// module counted silent, whose answer is not waited for, or `waitsForLink` when the frame was
// not written: the link cannot carry a telegram now (see `link`), a silent module's line took
// none, or a write failed or stalled on a line still open. The last three are a link in doubt,
// not a refusal; only the first two were written. No telegram ever leaves from a sender outside
// the module's 128 IDs: none while its base ID is unknown, none for an offset outside 0 to 127
// (`noSender`); and none from the module's own IDs while the site's base ID is still to be
// written into it, since the site's devices obey only the site's. Main thread only.
class TelegramSender final : public CommandLink {
public:
    // Why a telegram cannot go out now. A silent module is still handed the frame (it may pass
    // it on), but its answer is not waited for.
    enum class Link : std::uint8_t { ready, lineClosed, baseIdUnknown, baseIdNotSites, moduleSilent, count };
    static constexpr int waitsForLink = -2;
    static constexpr int unconfirmed = -3;
    static constexpr int noSender = -4;
    static constexpr int unheard = -5;

    TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler,
                   EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer);
    TelegramSender(const TelegramSender&) = delete;
    TelegramSender& operator=(const TelegramSender&) = delete;

    // From the sender ID of the offset, to destination 0.
    int send(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, int senderOffset);
    // A 4BS telegram with the data bytes DB3 to DB0 in that order.
    int send4BS(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, int senderOffset);
    // From the sender ID of the shared offset to the destination.
    int sendTo(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, EnOcean::Address destination);

    Link link() const;
    // The link is ready: the commands held for it go out.
    bool isReady() const override { return link() == Link::ready; }
    std::uint64_t writes() const override;
    std::uint64_t answeredThrough() const override;
    std::uint64_t settledThrough() const override;
    // Why a telegram was not written, for a log line: the link's state, or for a link that is
    // ready, a line that did not take it.
    static const char* linkText(Link link);

private:
    int sendFrom(int senderOffset, std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                 EnOcean::Address destination);

    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer_;
};
