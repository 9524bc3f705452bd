/*
 * Answers the list, get, set and edit requests for services by passing each to the service manager
 * and replying with what it gives back.
 */
#include "message/MessageHandler.h"

#include "service/service.h"
#include "triggers/interfaces/ServiceValue.h"

void MessageHandler::getServices(std::unique_ptr<Message>& request)
{
    Json::Value services;
    service().serviceManager.toJson(services);
    request->respondSuccess(services);
}

void MessageHandler::getService(std::unique_ptr<Message>& request)
{
    // A null result sends no reply from here; the request passed in is the lookup's means of
    // answering it.
    if (const ServiceValue* found = service().serviceManager.findService(request.get())) {
        Json::Value json;
        found->toJson(json);
        request->respondSuccess(json);
    }
}

void MessageHandler::setService(std::unique_ptr<Message>& request)
{
    respondOkIf(service().serviceManager.handleSet(request.get()), *request);
}

void MessageHandler::editService(Message& request)
{
    respondOkIf(service().serviceManager.handleEdit(&request), request);
}
