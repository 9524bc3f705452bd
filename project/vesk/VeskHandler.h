#pragma once

#include "callback/CallbackPromise.h"
#include "util/StringView.h"

#include <memory>

class Client;
class DataStorage;
class EventHub;

// The Vesk endpoint on the MQTT bus. It owns the MQTT client: it builds it with the broker
// address, the client id and the subscription table, registers itself as the client's first
// message handler, starts it and asks the Z-Wave adapter for its states.
class VeskHandler {
public:
    VeskHandler(DataStorage& dataStorage, EventHub& eventHub);
    VeskHandler(const VeskHandler&) = delete;
    VeskHandler& operator=(const VeskHandler&) = delete;
    ~VeskHandler();

    Client& client() { return *client_; }

    void onMqttMessage(HL::StringView topic, HL::StringView payload);
    bool publishText(HL::TemporaryStringView topic, std::string text);
    // Asks the cloud bridge for a full site synchronisation; true when it was queued.
    bool requestSiteSync();

private:
    std::unique_ptr<Client> client_;
    CallbackPromise messageHandler_;
    DataStorage& dataStorage_;
    EventHub& eventHub_;
};
