#include "vesk/VeskHandler.h"

#include "mqtt/Client.h"
#include "util/StringView.h"
#include "util/Random.h"
#include "vesk/VeskTimeStamp.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

constexpr HL::CStringLiteralView clientId = "tessarin";
// A broker on the same machine, plain TCP.
constexpr HL::CStringLiteralView defaultBrokerUrl = "tcp://127.0.0.1:1883";

// The topic filters, subscribed in this order after every connection.
constexpr HL::CStringView subscriptionTopicTable[] = {
    HL::CStringLiteralView("pt:j1/mt:evt/rt:ad/#"),
    HL::CStringLiteralView("pt:j1/mt:evt/rt:dev/#"),
    HL::CStringLiteralView("pt:j1/mt:evt/rt:app/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:device-states/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:dev/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:loc/rn:room/#"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1"),
    HL::CStringLiteralView("pt:j1/mt:cmd/rt:ad/rn:gateway/ad:1"),
};
constexpr HL::View<HL::CStringView> subscriptionTopics(subscriptionTopicTable, std::size(subscriptionTopicTable));

constexpr HL::CStringLiteralView zwaveAdapterTopic = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
constexpr HL::CStringLiteralView adapterStatesRequest =
    R"({"serv":"zwave-ad","type":"cmd.adapter.get_states","val_t":"null","val":null,"props":null,"tags":null})";

constexpr HL::CStringLiteralView cloudBridgeTopic = "pt:j1/mt:cmd/rt:app/rn:clbridge/ad:1";

HL::StringView brokerUrl()
{
    const char* url = std::getenv("MQTT_URL");
    if (!url || !*url)
        return defaultBrokerUrl;
    return HL::StringView(url);
}

} // namespace

VeskHandler::VeskHandler(DataStorage& dataStorage, EventHub& eventHub)
    : client_(std::make_unique<Client>(brokerUrl(), clientId, subscriptionTopics)),
      messageHandler_(client_->add_message_handler({this, &VeskHandler::onMqttMessage})),
      dataStorage_(dataStorage),
      eventHub_(eventHub)
{
    client_->connect();
    publishText(zwaveAdapterTopic, adapterStatesRequest.toString());
}

// The message handler's registration ends before the client goes, which stops its worker.
VeskHandler::~VeskHandler() = default;

void VeskHandler::onMqttMessage(HL::StringView, HL::StringView) {}

bool VeskHandler::publishText(HL::TemporaryStringView topic, std::string text)
{
    return client_->publish_later(topic, std::move(text));
}

bool VeskHandler::requestSiteSync()
{
    const nlohmann::json request = {
        {"corid", nullptr},
        {"ctime", VeskTimeStamp::format()},
        {"props", nlohmann::json::object()},
        {"serv", "clbridge"},
        {"src", "tessarin"},
        {"tags", nlohmann::json::array()},
        {"type", "cmd.site.sync"},
        {"uid", HL::uuid4()},
        {"val", "full"},
        {"val_t", "string"},
        {"ver", "1"},
    };
    return publishText(cloudBridgeTopic, request.dump());
}
