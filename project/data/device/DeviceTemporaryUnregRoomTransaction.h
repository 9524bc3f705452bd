#pragma once

class Device;

// Takes a device out of its room while it changes, so the room never sees it half
// changed; the last guard's end puts it back when it still belongs there.
class DeviceTemporaryUnregRoomTransaction {
public:
    explicit DeviceTemporaryUnregRoomTransaction(Device& device);
    ~DeviceTemporaryUnregRoomTransaction();
    DeviceTemporaryUnregRoomTransaction(const DeviceTemporaryUnregRoomTransaction&) = delete;
    DeviceTemporaryUnregRoomTransaction& operator=(const DeviceTemporaryUnregRoomTransaction&) = delete;

private:
    Device& device_;
};
