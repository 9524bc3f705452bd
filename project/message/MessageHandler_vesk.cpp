/*
 * Hands the request to the device proxy; the caller keeps ownership.
 */
#include "message/MessageHandler.h"

#include "vesk/VeskDeviceProxy.h"

void MessageHandler::sendVesk(std::unique_ptr<Message>& request) { services_.veskDeviceProxy.send(*request); }
