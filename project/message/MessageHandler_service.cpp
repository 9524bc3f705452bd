/*
 * Answers the list, get, set and edit requests for services through the service manager that the
 * handler's RequestServices refers to.
 */
#include "message/MessageHandler.h"

#include "triggers/ServiceManager.h"
#include "triggers/interfaces/ServiceValue.h"

void MessageHandler::getServices(std::unique_ptr<Message>& request)
{
    Json::Value services;
    services_.serviceManager.toJson(services);
    request->respondSuccess(services);
}

void MessageHandler::getService(std::unique_ptr<Message>& request)
{
    // When nothing is found no reply is sent here; the lookup holds the request and can answer it.
    if (const ServiceValue* found = services_.serviceManager.findService(request.get())) {
        Json::Value json;
        found->toJson(json);
        request->respondSuccess(json);
    }
}

void MessageHandler::setService(std::unique_ptr<Message>& request)
{
    respondOkIf(services_.serviceManager.handleSet(request.get()), *request);
}

void MessageHandler::editService(Message& request)
{
    respondOkIf(services_.serviceManager.handleEdit(&request), request);
}
