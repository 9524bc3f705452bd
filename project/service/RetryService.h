#pragma once

class DataStorage;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class RetryService {
public:
    RetryService(DataStorage& dataStorage, VeskHandler& veskHandler);
    RetryService(const RetryService&) = delete;
    RetryService& operator=(const RetryService&) = delete;
    void process();

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
};
