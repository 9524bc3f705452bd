#pragma once

class DataStorage;
class EventHub;

// Placeholder: its subsystem fills it in.
class ModeSwitchService {
public:
    ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub);
    ModeSwitchService(const ModeSwitchService&) = delete;
    ModeSwitchService& operator=(const ModeSwitchService&) = delete;

private:
    DataStorage& dataStorage_;
    EventHub& eventHub_;
};
