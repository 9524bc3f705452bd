#include "enocean/BaseAddressHandler.h"

EnOcean::BaseAddressHandler::BaseAddressHandler(DataStorage& dataStorage, Gateway& gateway)
    : dataStorage_(dataStorage), gateway_(gateway)
{
}

void EnOcean::BaseAddressHandler::update(bool)
{
}
