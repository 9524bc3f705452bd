#include "enocean/TelegramSender.h"

TelegramSender::TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler, EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer)
    : gateway_(gateway), baseAddressHandler_(baseAddressHandler), baseOffsetOrganizer_(baseOffsetOrganizer)
{
}
