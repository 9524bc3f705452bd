#pragma once

class DataStorage;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class LearnHandler {
public:
    LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler);
    LearnHandler(const LearnHandler&) = delete;
    LearnHandler& operator=(const LearnHandler&) = delete;
    void checkTimeout();

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
};
