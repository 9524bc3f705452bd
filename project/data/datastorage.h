#pragma once

class EventHub;

// Placeholder: its subsystem fills it in.
class DataStorage {
public:
    explicit DataStorage(EventHub& eventHub);
    DataStorage(const DataStorage&) = delete;
    DataStorage& operator=(const DataStorage&) = delete;
    bool load();
    void clear();

private:
    EventHub& eventHub_;
};
