#include "enocean/PacketHandler.h"

PacketHandler::PacketHandler(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler)
    : gateway_(gateway), baseAddressHandler_(baseAddressHandler)
{
}

void PacketHandler::processPackets()
{
}
