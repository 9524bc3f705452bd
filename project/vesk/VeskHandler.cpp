#include "vesk/VeskHandler.h"

VeskHandler::VeskHandler(DataStorage& dataStorage, EventHub& eventHub)
    : dataStorage_(dataStorage), eventHub_(eventHub)
{
}

bool VeskHandler::requestSiteSync()
{
    return false;
}
