#pragma once

#include "vesk/VeskAppProxy.h"

class CallbackService;
class DataStorage;
class MessageTranceiver;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class HubService {
public:
    HubService(CallbackService& callbackService, DataStorage& dataStorage, VeskHandler& veskHandler, MessageTranceiver& messageTranceiver);
    HubService(const HubService&) = delete;
    HubService& operator=(const HubService&) = delete;

    // The app's raw traffic with adapters and applications ("edit" of the hub objects
    // "adapter" and "app").
    VeskAppProxy& appProxy() { return appProxy_; }

private:
    CallbackService& callbackService_;
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
    MessageTranceiver& messageTranceiver_;
    VeskAppProxy appProxy_;
};
