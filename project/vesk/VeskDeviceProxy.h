#pragma once

class DataStorage;
class MessageTranceiver;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class VeskDeviceProxy {
public:
    VeskDeviceProxy(DataStorage& dataStorage, MessageTranceiver& messageTranceiver, VeskHandler& veskHandler);
    VeskDeviceProxy(const VeskDeviceProxy&) = delete;
    VeskDeviceProxy& operator=(const VeskDeviceProxy&) = delete;

private:
    DataStorage& dataStorage_;
    MessageTranceiver& messageTranceiver_;
    VeskHandler& veskHandler_;
};
