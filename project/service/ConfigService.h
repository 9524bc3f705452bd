#pragma once

class DataStorage;

// Placeholder: its subsystem fills it in.
class ConfigService {
public:
    explicit ConfigService(DataStorage& dataStorage);
    ConfigService(const ConfigService&) = delete;
    ConfigService& operator=(const ConfigService&) = delete;

private:
    DataStorage& dataStorage_;
};
