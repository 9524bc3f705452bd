#pragma once

#include <cstdint>

#include "property/Property.h"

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
    // A property a device reported: compared with the value a pending re-send waits for,
    // then handed to the device's change batch.
    void onDeviceReport(Device& device, Property property);

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
};
