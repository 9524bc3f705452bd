#pragma once

#include <vector>

#include <json/value.h>

class CallbackService;
class DataStorage;
class EventHub;
class HubService;
class Message;
class ServiceValue;
class VeskHandler;

// The services the app reaches as the component "service", each by its name. A service
// enters when it is built and leaves before it goes. Main thread only.
class ServiceManager {
public:
    ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService);
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    void add(ServiceValue& service);
    void remove(ServiceValue& service);

    // The service the request's "id" names; none, with the request answered "service not
    // found" unless it was answered before, when the id is no service's name.
    ServiceValue* findService(Message& request) const;
    // One member per service: its JSON under its name.
    void toJson(Json::Value& out) const;

private:
    DataStorage& dataStorage_;
    CallbackService& callbackService_;
    EventHub& eventHub_;
    VeskHandler& veskHandler_;
    HubService& hubService_;
    std::vector<ServiceValue*> services_;
};
