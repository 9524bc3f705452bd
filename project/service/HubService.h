#pragma once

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

private:
    CallbackService& callbackService_;
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
    MessageTranceiver& messageTranceiver_;
};
