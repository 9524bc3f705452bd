#pragma once

#include <cstdint>

class DataStorage;
class Device;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class RetryService {
public:
    // The report a command waits for: a switch state, a dim level or a setpoint.
    struct Expectation {
        enum class Kind : uint8_t { switching = 1, dimming = 2, setpoint = 3 };
        double value;
        Kind kind;
    };

    RetryService(DataStorage& dataStorage, VeskHandler& veskHandler);
    RetryService(const RetryService&) = delete;
    RetryService& operator=(const RetryService&) = delete;
    void process();

    void expect(Device& device, Expectation expectation);
    void removeDevice(int64_t deviceId);
    // Room heating's questions about a device's switching entry that wants this state.
    bool isSwitchingPending(int64_t deviceId, bool wanted) const;
    bool expedite(int64_t deviceId, bool wanted);

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
};
