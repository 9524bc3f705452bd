#pragma once

#include <cstdint>

// Told of the changes of a device set property. silent asks the listener not to report a
// change of its own.
class DeviceSetListener {
public:
    virtual ~DeviceSetListener() = 0;
    virtual void onDeviceAdded(int64_t deviceId, bool silent) = 0;
    virtual void onDeviceRemoved(int64_t deviceId, bool silent) = 0;
    virtual void onSetCleared(bool silent) = 0;
    virtual void onSetChanged(bool silent) = 0;
    virtual void onSetDestroyed() {}
};

inline DeviceSetListener::~DeviceSetListener() = default;
