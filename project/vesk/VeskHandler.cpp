#include "vesk/VeskHandler.h"

#include "data/datastorage.h"
#include "thing/VeskThing.h"

#include "VESK/MessageScan.h"
#include "util/Json.h"
#include "util/log.h"
#include "vesk/VeskDeviceStatesService.h"
#include "vesk/VeskGatewayService.h"
#include "vesk/VeskRoomCommand.h"
#include "vesk/VeskTessarin.h"
#include "vesk/VeskEvent.h"

#include <cstdlib>
#include <exception>

using HL::LogLevel;
using HL::StringView;
using HL::TemporaryStringView;

namespace {

constexpr HL::CStringLiteralView handlerSource = "VeskHandler";
constexpr HL::CStringLiteralView clientId = "tessarin";
constexpr HL::CStringLiteralView ownName = "tessarin";
// A broker on the same machine, plain TCP.
constexpr HL::CStringLiteralView defaultBrokerUrl = "tcp://127.0.0.1:1883";

constexpr HL::CStringLiteralView commandTopicStart = "pt:j1/mt:cmd/";
constexpr HL::CStringLiteralView ownEventTopicStart = "pt:j1/mt:evt/rt:app/rn:tessarin/";
constexpr HL::CStringLiteralView deviceCommandTopicStart = "pt:j1/mt:cmd/rt:dev/";
constexpr HL::CStringLiteralView adapterEventTopicStart = "pt:j1/mt:evt/rt:ad/";
constexpr std::string_view adapterStatesReport = "evt.adapter.states_report";
constexpr std::string_view adapterStateReport = "evt.state.report";

constexpr HL::CStringLiteralView zwaveAdapterTopic = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
constexpr HL::CStringLiteralView adapterStatesRequest =
    R"({"serv":"zwave-ad","type":"cmd.adapter.get_states","val_t":"null","val":null,"props":null,"tags":null})";
constexpr HL::CStringLiteralView zwaveAdapter = "zwave-ad";
constexpr HL::CStringLiteralView cloudBridgeTopic = "pt:j1/mt:cmd/rt:app/rn:clbridge/ad:1";

StringView brokerUrl()
{
    const char* url = std::getenv("MQTT_URL");
    if (!url || !*url)
        return defaultBrokerUrl;
    return StringView(url);
}

void routeToRoom(VeskHandler& handler, const VeskTopic& topic, const VeskCommand& command, StringView)
{
    VeskRoomCommand::handle(handler, topic, command);
}

void routeToTessarin(VeskHandler& handler, const VeskTopic&, const VeskCommand& command, StringView)
{
    VeskTessarin::handleCommand(handler, command);
}

void routeToDeviceStates(VeskHandler& handler, const VeskTopic&, const VeskCommand& command, StringView)
{
    VeskDeviceStatesService::handleCommand(handler, command);
}

void routeToGateway(VeskHandler& handler, const VeskTopic&, const VeskCommand& command, StringView)
{
    handler.gateway().onCommand(command);
}

struct CommandRoute {
    HL::CStringView resourceType;
    HL::CStringView resourceName;    // empty: any
    HL::CStringView resourceAddress; // empty: any
    void (*route)(VeskHandler&, const VeskTopic&, const VeskCommand&, StringView payload);
};

// Device commands are routed before this table; the first matching row wins.
constexpr CommandRoute commandRoutes[] = {
    {"loc", "room", "", routeToRoom},
    {"app", "tessarin", "1", routeToTessarin},
    {"app", "device-states", "1", routeToDeviceStates},
    {"ad", "gateway", "1", routeToGateway},
};

// The adapters' reports of their own state, which the handler reads itself.
bool isAdapterStateReport(StringView topic, std::string_view type)
{
    return HL::startsWith(topic, adapterEventTopicStart) && (type == adapterStatesReport || type == adapterStateReport);
}

bool matches(const CommandRoute& route, const VeskTopic& topic)
{
    return topic.resourceType == route.resourceType &&
           (route.resourceName.empty() || topic.resourceName == route.resourceName) &&
           (route.resourceAddress.empty() || topic.resourceAddress == route.resourceAddress);
}

} // namespace

VeskHandler::VeskHandler(DataStorage& dataStorage, EventHub& eventHub)
    : client_(std::make_unique<Client>(brokerUrl(), clientId, subscriptionTopics)),
      messageHandler_(client_->add_message_handler({this, &VeskHandler::onMqttMessage})),
      dataStorage_(dataStorage),
      gateway_(std::make_unique<VeskGatewayService>(*this, eventHub))
{
    // The daemon's own events come back through its subscription of every application's
    // events, and nothing here takes them.
    client_->ignore_topics_starting_with(ownEventTopicStart);
    client_->connect();
    publishText(zwaveAdapterTopic, adapterStatesRequest.toString());
}

// Members go in reverse order: the gateway's subscription, the handler's own registration,
// the listener lists (which clear the promises still pointing into them), and last the
// client, which stops its worker.
VeskHandler::~VeskHandler() = default;

void VeskHandler::onMqttMessage(StringView topic, StringView payload)
{
    if (HL::startsWith(topic, commandTopicStart))
        onMqttCommand(topic, payload);
    onMqttEvent(topic, payload);
}

void VeskHandler::onMqttEvent(StringView topic, StringView payload)
{
    if (HL::startsWith(topic, ownEventTopicStart) || HL::startsWith(topic, deviceCommandTopicStart))
        return;
    HL::log(LogLevel::debug, handlerSource, "onMqttEvent", "() topic=", topic);
    try {
        if (isWanted(topic, payload)) deliverEvent(topic, payload);
    } catch (const std::exception& e) {
        HL::log(LogLevel::error, handlerSource, "Failed to parse VESK message: ", e.what());
    }
}

// Most messages on the bus concern nobody here: reports of devices of other hubs' services,
// or of types no listener reads. Such a message is left unparsed only when the scan proves
// that it parses; one the parser would refuse goes on to the parse, which logs its reason.
// The echo of an event of the process's own is known by its text, and parses.
bool VeskHandler::isWanted(StringView topic, StringView payload)
{
    std::optional<std::string_view> type = ownEventEchoes_.typeOfEcho(topic, payload);
    const StringView address = deviceEventAddress(topic);
    if (!eventListeners_.empty() || topicEventListeners_.contains(topic) ||
        (!address.empty() && deviceEventListeners_.contains(address)))
        return true;
    if (!type) type = scanMessageType(std::string_view(payload));
    return !type || typeEventListeners_.contains(*type) || isAdapterStateReport(topic, *type);
}

void VeskHandler::deliverEvent(StringView topic, StringView payload)
{
    const VeskMessage message = VeskMessage::parse(std::string_view(payload));
    if (isAdapterStateReport(topic, message.type)) {
        updateAdapterState(message, message.type == adapterStatesReport ? onAdapterStatesReport(message)
                                                                         : onAdapterStateReport(message));
    }
    // A listener that throws loses this message alone: the listeners after it still get it.
    const auto deliver = [&](const EventListener& listener) {
        try {
            listener(topic, payload, message);
        } catch (const std::exception& e) {
            HL::log(LogLevel::error, handlerSource, "Failed to parse VESK message: ", e.what());
        }
    };
    eventListeners_.forEach(deliver);
    typeEventListeners_.forEach(message.type, deliver);
    topicEventListeners_.forEach(topic, deliver);
    if (const StringView address = deviceEventAddress(topic); !address.empty())
        deviceEventListeners_.forEach(address, deliver);
}

void VeskHandler::onMqttCommand(StringView topic, StringView payload)
{
    HL::log(LogLevel::debug, handlerSource, "onMqttCommand", "() topic=", topic);
    try {
        const auto command = VeskCommand::parse(payload);
        if (!command)
            return;
        const VeskTopic parsed = VeskTopic::parse(topic);
        if (!parsed.valid || command->src == ownName)
            return;
        if (parsed.resourceType == "dev")
            commandListeners_(parsed, *command, topic, payload);
        if (!command->hasVersion) {
            HL::log(LogLevel::error, handlerSource, "dicarding command with missing 'ver'");
            return;
        }
        if (command->src.empty()) {
            HL::log(LogLevel::error, handlerSource, "discarding command with missing or empty 'src'");
            return;
        }
        routeCommand(parsed, *command, payload);
    } catch (const std::exception& e) {
        // A handler that trips over a value it did not expect must not end the process.
        HL::log(LogLevel::error, handlerSource, "Failed to handle VESK command: ", e.what());
    }
}

// Until the model is the file's again, a command this handler routes neither reads the model nor
// writes from it, as the app's requests do not; the radio's and the adapters' reports still
// update it. A command no route takes is not refused: the app's requests are the request layer's
// to judge, and the alarm service's commands reach the fire alarm as events, whatever the file does.
void VeskHandler::routeCommand(const VeskTopic& topic, const VeskCommand& command, StringView payload)
{
    if (topic.resourceType == "dev") {
        // Commands to an EnOcean device reach the hook registered under its radio address.
        if (topic.resourceName == "enocean" && topic.serviceName == command.serv &&
            !refusedWhileOutcomeUnknown(command))
            commandHooks_.forEach(topic.serviceAddress, [&](const CommandHook& hook) { hook(command, payload); });
        return;
    }
    for (const CommandRoute& route : commandRoutes) {
        if (!matches(route, topic)) continue;
        if (!refusedWhileOutcomeUnknown(command)) route.route(*this, topic, command, payload);
        return;
    }
}

bool VeskHandler::refusedWhileOutcomeUnknown(const VeskCommand& command) const
{
    if (!dataStorage_.outcomeUnknown() || VeskTessarin::isAppRequest(command)) return false;
    HL::log(LogLevel::error, handlerSource, "command ", command.type, " ", dataStorage_.refusalWhileUnsettled());
    return true;
}

void VeskHandler::updateAdapterState(const VeskMessage& message, TemporaryStringView state)
{
    HL::log(LogLevel::debug, handlerSource, "updateAdapterState", "() adapter=", message.serv,
            ", msg_type=", message.type, ", state=", state);
    if (state.empty())
        return;
    HL::log(LogLevel::debug, handlerSource, "updateAdapterState", "() adapter=", message.serv, ", state=", state);
    if (!inclusionReportsRequested_ && HL::equalsIgnoreCase(message.serv, zwaveAdapter) &&
        HL::equalsIgnoreCase(state, "running"))
        requestInclusionReports();
}

// Things an older schema kept without their inclusion report ask the Z-Wave adapter for it;
// the answers reach the learn handler as ordinary events and update the things. Asked once
// per run, also when no thing needed a report.
void VeskHandler::requestInclusionReports()
{
    HL::log(LogLevel::debug, handlerSource, "requestInclusionReports", "()");
    for (const auto& [id, thing] : dataStorage_.things()) {
        const auto* vesk = dynamic_cast<const VeskThing*>(thing.get());
        if (!vesk || vesk->hasInclusionReport()) continue;
        const ThingAddress& address = vesk->address();
        HL::log(LogLevel::debug, handlerSource, "requestInclusionReport", "() adapter=", address.adapter(),
                ", subAddr=", address.address());
        if (address.adapter() == "zwave-ad") {
            publish(zwaveAdapterTopic,
                    VeskMessage("cmd.thing.get_inclusion_report_q", "zwave-ad", address.address()));
        } else {
            HL::log(LogLevel::warn, handlerSource, "Unsupported adapter for migration: ", address.adapter());
        }
    }
    inclusionReportsRequested_ = true;
}

std::string VeskHandler::onAdapterStatesReport(const VeskMessage& message)
{
    try {
        return message.getStrMap().at("adapter_state");
    } catch (const std::exception& e) {
        HL::log(LogLevel::error, handlerSource, "Failed to parse adapter states report: ", e.what());
        return {};
    }
}

std::string VeskHandler::onAdapterStateReport(const VeskMessage& message)
{
    try {
        return message.getString();
    } catch (const std::exception& e) {
        HL::log(LogLevel::error, handlerSource, "Failed to parse adapter state report: ", e.what());
        return {};
    }
}

bool VeskHandler::publish(TemporaryStringView topic, VeskMessage message)
{
    return publishText(topic, message.toText(std::string_view(ownName)));
}

bool VeskHandler::publishText(TemporaryStringView topic, std::string text)
{
    return client_->publish_later(topic, std::move(text));
}

bool VeskHandler::publishOwnEvent(TemporaryStringView topic, std::string text, std::string_view type)
{
    std::string kept = text;
    if (!publishText(topic, std::move(text))) return false;
    ownEventEchoes_.published(topic, std::move(kept), type);
    return true;
}

bool VeskHandler::publishJson(TemporaryStringView topic, const Json::Value& message)
{
    if (topic.empty())
        return false;
    return publishText(topic, HL::toJsonText(message));
}

bool VeskHandler::requestSiteSync()
{
    Json::Value request = VeskEvent::make("clbridge", "cmd.site.sync", "string", "full");
    request["corid"] = Json::Value();
    return publishText(cloudBridgeTopic, HL::toJsonText(request));
}

CallbackPromise VeskHandler::addEventListener(EventListener listener) { return eventListeners_.add(listener); }

CallbackPromise VeskHandler::addEventTypeListener(std::vector<std::string> types, EventListener listener)
{
    return typeEventListeners_.add(std::move(types), listener);
}

CallbackPromise VeskHandler::addTopicEventListener(std::vector<std::string> topics, EventListener listener)
{
    return topicEventListeners_.add(std::move(topics), listener);
}

CallbackPromise VeskHandler::addDeviceEventListener(std::vector<std::string> addresses, EventListener listener)
{
    return deviceEventListeners_.add(std::move(addresses), listener);
}

CallbackPromise VeskHandler::addCommandListener(CommandListener listener)
{
    return commandListeners_.add(listener);
}

CallbackPromise VeskHandler::addCommandHook(TemporaryStringView address, CommandHook hook)
{
    return commandHooks_.add({address.toString()}, hook);
}

CallbackPromise VeskHandler::addMqttHandler(Client::MessageHandler handler)
{
    return client_->add_message_handler(handler);
}
