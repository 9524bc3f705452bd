#include "triggers/ServiceManager.h"

#include <algorithm>

#include "message/Message.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"
#include "util/RequestError.h"

ServiceManager::ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService)
    : dataStorage_(dataStorage), callbackService_(callbackService), eventHub_(eventHub), veskHandler_(veskHandler), hubService_(hubService)
{
}

void ServiceManager::add(ServiceValue& service)
{
    if (std::find(services_.begin(), services_.end(), &service) == services_.end()) services_.push_back(&service);
}

void ServiceManager::remove(ServiceValue& service)
{
    std::erase(services_, &service);
}

ServiceValue* ServiceManager::findService(Message& request) const
{
    const Json::Value id = request.id();
    const HL::StringView name = HL::jsonStringView(id);
    ServiceValue* found = nullptr;
    if (id.isString()) {
        const auto named = std::find_if(services_.begin(), services_.end(),
                                        [&](const ServiceValue* service) { return service->name() == name; });
        if (named != services_.end()) found = *named;
    }
    HL::respondIfFailed(found != nullptr, &request, "service not found");
    return found;
}

void ServiceManager::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    for (const ServiceValue* service : services_) {
        const HL::TemporaryStringView name = service->name();
        service->toJson(out[std::string(name.begin(), name.end())]);
    }
}
