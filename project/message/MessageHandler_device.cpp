/*
 * Answers get, set and edit requests for devices. Each finds its device through getById, which
 * answers a miss itself, so only a found device is acted on.
 */
#include "message/MessageHandler.h"

#include "data/datastorage.h"
#include "data/device.h"
#include "message/DeviceEdit.h"

void MessageHandler::getDevice(std::unique_ptr<Message>& request)
{
    if (const auto device = getById(services_.dataStorage.devices(), Component::device, *request)) {
        request->respondSuccess(device->toJson(true));
    }
}

void MessageHandler::setDevice(std::unique_ptr<Message>& request)
{
    if (const auto device = getById(services_.dataStorage.devices(), Component::device, *request)) {
        // The device gets the request too, since a false result brings no reply from respondOkIf.
        respondOkIf(device->set(request->param(), request.get()), *request);
    }
}

void MessageHandler::editDevice(Message& request)
{
    if (const auto device = getById(services_.dataStorage.devices(), Component::device, request))
        respondOkIf(DeviceEdit::edit(*device, services_.dataStorage.rooms(), request), request);
}
