#pragma once

#include "callback/CallbackPromise.h"
#include "util/StringView.h"

#include <json/value.h>

class Message;
class MessageTranceiver;
class VeskHandler;

// Carries the app's traffic with adapters and applications on the bus: publishes a raw
// message that the app supplies, and hands the events of adapters and most applications to
// every WebSocket client. It never addresses the daemon's own application resource.
class VeskAppProxy {
public:
    VeskAppProxy(VeskHandler& handler, MessageTranceiver& tranceiver);
    VeskAppProxy(const VeskAppProxy&) = delete;
    VeskAppProxy& operator=(const VeskAppProxy&) = delete;

    // hubObject is "adapter" or "app". False after answering the request with the error.
    bool send(HL::TemporaryStringView hubObject, const Json::Value& param, Message* request);
    void forwardEvent(HL::StringView topic, HL::StringView payload);

private:
    VeskHandler& handler_;
    MessageTranceiver& tranceiver_;
    CallbackPromise registration_;
};
