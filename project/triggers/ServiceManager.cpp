#include "triggers/ServiceManager.h"

#include "message/Message.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"
#include "util/RequestError.h"

ServiceManager::ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService)
    : dataStorage_(dataStorage), callbackService_(callbackService), eventHub_(eventHub), veskHandler_(veskHandler), hubService_(hubService)
{
}

ServiceValue* ServiceManager::findService(Message* request) const
{
    if (!request) return nullptr;
    const Json::Value id = request->id();
    // Any other JSON type names no service.
    if (id.isString()) {
        for (ServiceValue* service : services()) {
            if (service->name() == HL::jsonStringView(id)) return service;
        }
    }
    HL::respondIfFailed(false, request, "service not found");
    return nullptr;
}

bool ServiceManager::handleEdit(Message* request) const
{
    ServiceValue* service = findService(request);
    return service && service->handleEdit(request->param(), request);
}

void ServiceManager::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    for (const ServiceValue* service : services()) service->toJson(out[service->name().toString()]);
}
