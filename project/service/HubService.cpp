#include "service/HubService.h"

HubService::HubService(CallbackService& callbackService, DataStorage& dataStorage, VeskHandler& veskHandler, MessageTranceiver& messageTranceiver)
    : callbackService_(callbackService), dataStorage_(dataStorage), veskHandler_(veskHandler), messageTranceiver_(messageTranceiver),
      appProxy_(veskHandler, messageTranceiver)
{
}
