#include "triggers/ServiceManager.h"

ServiceManager::ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService)
    : dataStorage_(dataStorage), callbackService_(callbackService), eventHub_(eventHub), veskHandler_(veskHandler), hubService_(hubService)
{
}
