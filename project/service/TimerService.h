#pragma once

class DataStorage;

// Placeholder: its subsystem fills it in.
class TimerService {
public:
    explicit TimerService(DataStorage& dataStorage);
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;
    void process();

private:
    DataStorage& dataStorage_;
};
