#pragma once

class CallbackService;
class DataStorage;
class EventHub;
class HubService;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class ServiceManager {
public:
    ServiceManager(DataStorage& dataStorage, CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, HubService& hubService);
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

private:
    DataStorage& dataStorage_;
    CallbackService& callbackService_;
    EventHub& eventHub_;
    VeskHandler& veskHandler_;
    HubService& hubService_;
};
