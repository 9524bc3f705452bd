#pragma once

#include "util/StringView.h"

#include <string>

class DataStorage;
class Device;
class Message;
class MessageTranceiver;
class VeskHandler;
class VeskService;

// Carries the app's traffic with one service of a Vesk device: publishes a raw command that
// the app supplies ("vesk" requests), and hands the raw events of a device's system service
// and of services the daemon does not know to every WebSocket client.
class VeskDeviceProxy {
public:
    VeskDeviceProxy(DataStorage& storage, MessageTranceiver& tranceiver, VeskHandler& handler);
    VeskDeviceProxy(const VeskDeviceProxy&) = delete;
    VeskDeviceProxy& operator=(const VeskDeviceProxy&) = delete;

    // Answers the request: success once the command is queued, else the first error.
    void send(Message& request);
    void forwardEvent(const Device& device, const VeskService& service, HL::TemporaryStringView message);

    // "pt:j1/mt:cmd" followed by the service's address.
    static std::string commandTopic(HL::TemporaryStringView address);

private:
    DataStorage& storage_;
    MessageTranceiver& tranceiver_;
    VeskHandler& handler_;
};
