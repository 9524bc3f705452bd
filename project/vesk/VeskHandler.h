#pragma once

class DataStorage;
class EventHub;

// Placeholder: its subsystem fills it in.
class VeskHandler {
public:
    VeskHandler(DataStorage& dataStorage, EventHub& eventHub);
    VeskHandler(const VeskHandler&) = delete;
    VeskHandler& operator=(const VeskHandler&) = delete;
    bool requestSiteSync();

private:
    DataStorage& dataStorage_;
    EventHub& eventHub_;
};
