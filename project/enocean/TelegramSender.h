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
// frame was written but no answer came (a module that missed it, or one counted silent, whose
// answer is not waited for) or when the write failed on a line still open, or `waitsForLink`
// when the frame was not handed over at all: the link cannot carry a telegram now (see `link`),
// or a silent module's line took none. The last two are a link in doubt, not a refusal. No
// telegram ever leaves from a sender outside the module's 128 IDs: none while its base ID is
// unknown, none for an offset outside 0 to 127 (`noSender`). Main thread only.
class TelegramSender final : public CommandLink {
public:
    // Why a telegram cannot go out now. A silent module is still handed the frame (it may pass
    // it on), but its answer is not waited for.
    enum class Link : std::uint8_t { ready, lineClosed, baseIdUnknown, moduleSilent, count };
    static constexpr int waitsForLink = -2;
    static constexpr int unconfirmed = -3;
    static constexpr int noSender = -4;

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
    // Why the link cannot carry a telegram, for a log line; empty when it can.
    static const char* linkText(Link link);

private:
    int sendFrom(int senderOffset, std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                 EnOcean::Address destination);

    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer_;
};
