#pragma once

class Device;

// Batches a device's changes: the outermost guard's end publishes them once.
class DevicePropertyTransaction {
public:
    explicit DevicePropertyTransaction(Device& device);
    ~DevicePropertyTransaction();
    DevicePropertyTransaction(const DevicePropertyTransaction&) = delete;
    DevicePropertyTransaction& operator=(const DevicePropertyTransaction&) = delete;

private:
    Device& device_;
};
