#include "vesk/VeskDeviceProxy.h"

VeskDeviceProxy::VeskDeviceProxy(DataStorage& dataStorage, MessageTranceiver& messageTranceiver, VeskHandler& veskHandler)
    : dataStorage_(dataStorage), messageTranceiver_(messageTranceiver), veskHandler_(veskHandler)
{
}
