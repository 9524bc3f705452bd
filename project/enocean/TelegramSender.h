#pragma once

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
// plus an offset) and returns the module's verdict: its return code, 0 for accepted, -1 when
// the frame was not written or not answered, or `waitsForLink` when the link cannot carry a
// telegram now (see `link`). No telegram ever leaves from a sender outside the module's 128
// IDs: none while its base ID is unknown, none for an offset outside 0 to 127. Main thread only.
class TelegramSender {
public:
    // Why a telegram cannot go out now. A silent module is still handed the frame (it may pass
    // it on), but its answer is not waited for.
    enum class Link : std::uint8_t { ready, lineClosed, baseIdUnknown, moduleSilent, count };
    static constexpr int waitsForLink = -2;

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
    // Why the link cannot carry a telegram, for a log line; empty when it can.
    static const char* linkText(Link link);

private:
    int sendFrom(int senderOffset, std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                 EnOcean::Address destination);

    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer_;
};
