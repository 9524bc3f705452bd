#include "message/MessageHandler.h"

#include "service/service.h"

void MessageHandler::sendVesk(Message& request) { service().veskDeviceProxy.send(request); }
