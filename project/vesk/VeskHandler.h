#pragma once

#include "VESK/Message.h"
#include "callback/CallbackHandler.h"
#include "callback/CallbackIndex.h"
#include "callback/CallbackPromise.h"
#include "mqtt/Client.h"
#include "util/Function.h"
#include "util/StringView.h"
#include "vesk/OwnEventEchoes.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskTopic.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

class DataStorage;
class EventHub;
class VeskGatewayService;

// The Vesk endpoint on the MQTT bus and the one road of every Vesk message into and out of
// the daemon. It owns the MQTT client; every received message passes through
// onMqttMessage on the main thread: commands to this system's resources are checked and
// routed, and every other message that a listener wants is parsed once and handed to the
// event listeners.
class VeskHandler {
public:
    using EventListener = HL::Function<void(HL::StringView topic, HL::StringView payload, const VeskMessage&)>;
    using CommandListener = HL::Function<void(const VeskTopic&, const VeskCommand&, HL::StringView topic,
                                              HL::StringView payload)>;
    using CommandHook = HL::Function<void(const VeskCommand&, HL::StringView payload)>;

    VeskHandler(DataStorage& dataStorage, EventHub& eventHub);
    VeskHandler(const VeskHandler&) = delete;
    VeskHandler& operator=(const VeskHandler&) = delete;
    ~VeskHandler();

    Client& client() { return *client_; }
    DataStorage& dataStorage() { return dataStorage_; }
    VeskGatewayService& gateway() { return *gateway_; }

    void onMqttMessage(HL::StringView topic, HL::StringView payload);
    void onMqttEvent(HL::StringView topic, HL::StringView payload);
    void onMqttCommand(HL::StringView topic, HL::StringView payload);

    // Each queues one message for the MQTT worker; false when it could not be queued.
    bool publish(HL::TemporaryStringView topic, VeskMessage message);
    bool publishText(HL::TemporaryStringView topic, std::string text);
    // An event of this process's own on a topic it subscribes to, of a type that outlives its
    // echo: the echo is known by its text, without a scan.
    bool publishOwnEvent(HL::TemporaryStringView topic, std::string text, std::string_view type);
    // Sends nothing for an empty topic (one that did not fit its buffer in the caller).
    bool publishJson(HL::TemporaryStringView topic, const Json::Value& message);
    // Asks the cloud bridge for a full site synchronisation; true when it was queued.
    bool requestSiteSync();

    // Hears every received message but the system's own events and the device commands.
    [[nodiscard]] CallbackPromise addEventListener(EventListener listener);
    // Hears only the messages of the given types, on any topic.
    [[nodiscard]] CallbackPromise addEventTypeListener(std::vector<std::string> types, EventListener listener);
    // Hears only the messages on the given topics.
    [[nodiscard]] CallbackPromise addTopicEventListener(std::vector<std::string> topics, EventListener listener);
    // Hears only the device events on the topics of the given service addresses (the topic
    // from its "/rt:" on): a report reaches the drivers that own its address without being
    // offered to every other driver.
    [[nodiscard]] CallbackPromise addDeviceEventListener(std::vector<std::string> addresses, EventListener listener);
    [[nodiscard]] CallbackPromise addCommandListener(CommandListener listener);
    [[nodiscard]] CallbackPromise addCommandHook(HL::TemporaryStringView address, CommandHook hook);
    // Runs after the handler's own message handler, in registration order.
    [[nodiscard]] CallbackPromise addMqttHandler(Client::MessageHandler handler);

    bool inclusionReportsRequested() const { return inclusionReportsRequested_; }

private:
    bool isWanted(HL::StringView topic, HL::StringView payload);
    void deliverEvent(HL::StringView topic, HL::StringView payload);
    void routeCommand(const VeskTopic& topic, const VeskCommand& command, HL::StringView payload);
    // Logs the refusal of a command while the outcome of a change is unknown.
    bool refusedWhileOutcomeUnknown(const VeskCommand& command) const;
    void updateAdapterState(const VeskMessage& message, HL::TemporaryStringView state);
    void requestInclusionReports();
    static std::string onAdapterStatesReport(const VeskMessage& message);
    static std::string onAdapterStateReport(const VeskMessage& message);

    std::unique_ptr<Client> client_;
    CallbackHandler<void(HL::StringView, HL::StringView, const VeskMessage&)> eventListeners_;
    CallbackIndex<void(HL::StringView, HL::StringView, const VeskMessage&)> typeEventListeners_;
    CallbackIndex<void(HL::StringView, HL::StringView, const VeskMessage&)> topicEventListeners_;
    CallbackIndex<void(HL::StringView, HL::StringView, const VeskMessage&)> deviceEventListeners_;
    CallbackHandler<void(const VeskTopic&, const VeskCommand&, HL::StringView, HL::StringView)> commandListeners_;
    // Keyed by radio address. Each device keeps its own hook, also when another device has the
    // same address: every one of them hears the address's commands, and one going leaves the
    // others in place.
    CallbackIndex<void(const VeskCommand&, HL::StringView)> commandHooks_;
    CallbackPromise messageHandler_;
    DataStorage& dataStorage_;
    std::unique_ptr<VeskGatewayService> gateway_;
    bool inclusionReportsRequested_ = false;
    OwnEventEchoes ownEventEchoes_;
};
