#include "service/ModeSwitchService.h"

ModeSwitchService::ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub)
    : dataStorage_(dataStorage), eventHub_(eventHub)
{
}
