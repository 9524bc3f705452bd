#pragma once

#include <span>

#include <json/value.h>

class CallbackService;
class DataStorage;
class EventHub;
class HubService;
class Message;
class ServiceValue;
class VeskHandler;

// The one way to the services with properties: it finds them by name for the app's
// requests of the component "service".
class ServiceManager {
public:
    ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService);
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // The service whose name is the request's "id", exactly; none, with the request answered
    // "service not found" unless it was answered before, when no service has that name. A
    // null request gives none.
    ServiceValue* findService(Message* request) const;
    // The app's edit of the named service; false after its refusal was answered.
    bool handleEdit(Message* request) const;
    // One member per service: its JSON under its name.
    void toJson(Json::Value& out) const;
    // Whether the fire alarm is sounding or about to, which holds back timers and room
    // heating; never while there is no fire alarm.
    bool isFireAlarmActive() const { return false; }

private:
    // The services it owns; none is built yet.
    std::span<ServiceValue* const> services() const { return {}; }

    DataStorage& dataStorage_;
    CallbackService& callbackService_;
    EventHub& eventHub_;
    VeskHandler& veskHandler_;
    HubService& hubService_;
};
