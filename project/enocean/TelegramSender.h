#pragma once

#include "enocean/Address.h"

#include <cstddef>
#include <cstdint>

class Gateway;
namespace EnOcean {
class BaseAddressHandler;
class BaseOffsetOrganizer;
} // namespace EnOcean

// Sends the drivers' radio telegrams from one of the hub's sender IDs (the gateway's base ID
// plus an offset) and returns the module's verdict: its return code, 0 for accepted, or -1
// when the frame was not written or not answered. Checks nothing itself. Main thread only.
class TelegramSender {
public:
    TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler,
                   EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer);
    TelegramSender(const TelegramSender&) = delete;
    TelegramSender& operator=(const TelegramSender&) = delete;

    // From the sender ID of the offset (ID 0 for a negative offset), to destination 0.
    int send(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, int senderOffset);
    // A 4BS telegram with the data bytes DB3 to DB0 in that order.
    int send4BS(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, int senderOffset);
    // From the sender ID of the shared offset to the destination.
    int sendTo(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, EnOcean::Address destination);

private:
    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer_;
};
