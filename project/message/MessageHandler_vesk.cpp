#include "message/MessageHandler.h"

#include "vesk/VeskDeviceProxy.h"

void MessageHandler::sendVesk(Message& request) { services_.veskDeviceProxy.send(request); }
