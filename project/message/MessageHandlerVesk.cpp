/*
 * Hands the app's raw bus request to the device proxy.
 */
#include "message/MessageHandler.h"

#include "service/service.h"

void MessageHandler::sendVesk(Message& request) { services_.veskDeviceProxy.send(request); }
