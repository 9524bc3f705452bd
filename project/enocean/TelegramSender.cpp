#include "enocean/TelegramSender.h"

#include "enocean/BaseAddressHandler.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/Gateway.h"
#include "enocean/Packet.h"

TelegramSender::TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler,
                               EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer)
    : gateway_(gateway), baseAddressHandler_(baseAddressHandler), baseOffsetOrganizer_(baseOffsetOrganizer)
{
}

int TelegramSender::send(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length, int senderOffset)
{
    const EnOcean::Address sender = baseAddressHandler_.senderAddress(senderOffset);
    return gateway_.send(Packet::makeRadio(rorg, payload, length, sender, EnOcean::Address()));
}

int TelegramSender::send4BS(std::uint8_t db3, std::uint8_t db2, std::uint8_t db1, std::uint8_t db0, int senderOffset)
{
    const std::uint8_t payload[] = {db3, db2, db1, db0};
    return send(Packet::rorg4bs, payload, sizeof payload, senderOffset);
}

int TelegramSender::sendTo(std::uint8_t rorg, const std::uint8_t* payload, std::size_t length,
                           EnOcean::Address destination)
{
    const EnOcean::Address sender = baseAddressHandler_.senderAddress(baseOffsetOrganizer_.sharedOffset());
    return gateway_.send(Packet::makeRadio(rorg, payload, length, sender, destination));
}
