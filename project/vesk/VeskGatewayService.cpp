#include "vesk/VeskGatewayService.h"

#include "eventhub/EventHub.h"
#include "util/Json.h"
#include "util/log.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskEvent.h"
#include "vesk/VeskHandler.h"

using HL::LogLevel;

namespace {

constexpr HL::CStringLiteralView source = "VESK Gateway Service";
constexpr HL::CStringLiteralView gatewayEventTopic = "pt:j1/mt:evt/rt:ad/rn:gateway/ad:1";
constexpr HL::CStringLiteralView testName = "mdu-internal-e2e";

// A member of an object, read as text; anything else (a props that is no object included)
// reads as the empty text.
HL::TemporaryStringView memberText(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return {};
    return HL::jsonStringView(object[name]);
}

} // namespace

VeskGatewayService::VeskGatewayService(VeskHandler& handler, EventHub& eventHub)
    : handler_(handler), factoryReset_(eventHub.onFactoryReset({this, &VeskGatewayService::onFactoryReset}))
{
}

Json::Value VeskGatewayService::reportFactoryReset()
{
    return VeskEvent::make("gateway", "evt.gateway.factory_reset", "null", Json::Value());
}

void VeskGatewayService::onFactoryReset()
{
    handler_.publishText(gatewayEventTopic, HL::toJsonText(reportFactoryReset()));
}

void VeskGatewayService::onCommand(const VeskCommand& command)
{
    const VeskCommandCheck check(source, command);
    if (command.type != "cmd.test.start") {
        HL::log(LogLevel::error, source, "Unsupported command: ", command.type);
        return;
    }
    if (!check.requireField("serv", command.serv, "gateway") || !check.requireField("val_t", command.val_t, "object"))
        return;
    if (!command.val.isObject()) {
        check.failValue("val_t", command.val_t);
        return;
    }
    const HL::TemporaryStringView requested = memberText(command.props, "test_name");
    if (requested != testName) {
        check.failField("test_name", requested, ", but that test is not supported");
        return;
    }
}
