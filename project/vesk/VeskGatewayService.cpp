/*
 * Handles commands addressed to the gateway and announces a factory reset on the bus. A command
 * goes through onCommand, which checks its type, fields and test name, then runTest, which checks
 * the device, the optional topic and the fire alarm's state, and last publishTestReport, which
 * sends the report. The first check that fails ends the command, so later steps rely on what
 * earlier ones proved. The fire alarm is set separately after construction and can be absent.
 */
#include "vesk/VeskGatewayService.h"

#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "util/Json.h"
#include "util/log.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskEvent.h"
#include "vesk/VeskExternalAlarm.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskService.h"

#include <string>

using HL::LogLevel;

namespace {

constexpr HL::CStringLiteralView gatewayServiceSource = "VESK Gateway Service";
constexpr HL::CStringLiteralView gatewayEventTopic = "pt:j1/mt:evt/rt:ad/rn:gateway/ad:1";
constexpr HL::CStringLiteralView testName = "mdu-internal-e2e";
constexpr HL::CStringLiteralView eventTopicStart = "pt:j1/mt:evt/";
// A service address is its event topic less "pt:j1/mt:evt".
constexpr std::size_t serviceAddressOffset = eventTopicStart.size() - 1;

bool affectsFireAlarm(VeskServiceKind kind)
{
    return kind == VeskServiceKind::alarm_fire || kind == VeskServiceKind::alarm_heat ||
           kind == VeskServiceKind::alarm_gas;
}

// A member of an object, read as text; anything else (a props that is no object included)
// reads as the empty text.
HL::TemporaryStringView gatewayMemberText(const Json::Value& object, const char* name)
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
    const VeskCommandCheck check(gatewayServiceSource, command);
    if (command.type != "cmd.test.start") {
        HL::log(LogLevel::error, gatewayServiceSource, "Unsupported command: ", command.type);
        return;
    }
    if (!check.requireField("serv", command.serv, "gateway") || !check.requireField("val_t", command.val_t, "object"))
        return;
    // val_t is just the sender's label: a command with val_t "object" and the val [1] passes the
    // check above and stops here. runTest needs a real object, because it looks up members by
    // name.
    if (!command.val.isObject()) {
        check.failValue("val_t", command.val_t);
        return;
    }
    // Props that are null or a list read as the empty text and fail the comparison below, so past
    // it props is known to be an object.
    const HL::TemporaryStringView requested = gatewayMemberText(command.props, "test_name");
    if (requested != testName) {
        check.failField("test_name", requested, ", but that test is not supported");
        return;
    }
    runTest(command, handler_.dataStorage(), handler_);
}

bool VeskGatewayService::runTest(const VeskCommand& command, DataStorage& store, VeskHandler& handler)
{
    const VeskCommandCheck check(gatewayServiceSource, command);
    const auto refuse = [&](HL::TemporaryStringView suffix) { return check.failField("test_name", testName, suffix); };
    const Json::Value& val = command.val;
    const Json::Value& props = command.props;
    if (!val.isMember("device_id")) return refuse(", but device_id was missing from val");
    // A device_id that is present but null, or the number 42, is refused here; the text "42"
    // passes.
    if (!val["device_id"].isString()) return refuse(", but device_id was not a string");
    if (!props.isMember("test_run_id")) return refuse(", but test_run_id was missing from props");
    if (!props["test_run_id"].isString()) return refuse(", but test_run_id was not a string");
    const HL::StringView deviceId = HL::jsonStringView(val["device_id"]);
    const std::shared_ptr<Device> device = store.getDevice(deviceId);
    if (!device) return check.failField("device_id", deviceId, ", but that device could not be found");
    // get returns a value, not a reference into val. Binding it to a const reference keeps that
    // value alive to the end of the function, which topicText needs because it only views the
    // text.
    const Json::Value& topic = val.get("topic", Json::Value());
    if (!topic.isNull() && !topic.isString()) return refuse(", but val.topic was not a string");
    const HL::StringView topicText = HL::jsonStringView(topic);
    // The topic is optional: absent, null or empty, it skips both service checks.
    if (!topicText.empty()) {
        // The substring keeps the slash: "pt:j1/mt:evt/rt:dev/rn:zw" is looked up as
        // "/rt:dev/rn:zw". A topic with another start, such as a command topic, gets no lookup and
        // is refused like an unknown service.
        const VeskService* service = HL::startsWith(topicText, eventTopicStart)
                                         ? device->findVeskService(topicText.substr(serviceAddressOffset))
                                         : nullptr;
        if (!service) {
            return check.failField("val.topic", topicText,
                                   ", but device with id=" + std::to_string(device->id()) +
                                       " does not have service with that topic");
        }
        if (!affectsFireAlarm(service->kind()))
            return check.failField("val.topic", topicText,
                                   ", but the service with that topic does not affect the Fire Alarm service");
    }
    // Has to stay ahead of the two checks below, which call through fireAlarm_ without testing it
    // for null again.
    if (!fireAlarm_ || !fireAlarm_->isAlarmEnabled()) return refuse(", but the Fire Alarm service is disabled");
    if (fireAlarm_->isIgnored(device->id()))
        return refuse(", but the supplied device_id is ignored by the Fire Alarm service");
    if (!fireAlarm_->canTrigger(device->id()))
        return refuse(", but the device with the supplied device_id can not trigger the Fire Alarm service");
    const HL::StringView runId = HL::jsonStringView(props["test_run_id"]);
    HL::log(LogLevel::info, gatewayServiceSource, "Starting test ", HL::quote{testName, '\'', '\\'},
            " with test_run_id=", HL::quote{runId, '\'', '\\'});
    publishTestReport(handler, *device, runId);
    return true;
}

// The fire report a real alarm of the detector would send, marked as the test's.
void VeskGatewayService::publishTestReport(VeskHandler& handler, const Device& device, HL::TemporaryStringView runId)
{
    VeskExternalAlarm::SensorDevice sensor;
    VeskExternalAlarm::describeDevice(sensor, device);
    Json::Value value;
    VeskExternalAlarm::fireValue(value, sensor);
    Json::Value report;
    // The type repeats the text of externalReport, which is local to VeskExternalAlarm.cpp; the
    // two must change together for the test to keep matching a real fire report.
    VeskExternalAlarm::makeReport(report, value, false, "evt.alarm.ext_report");
    // The marks go into props, so val stays as fireValue made it. Built from begin and end, the
    // strings need no terminating zero in the viewed text.
    report["props"]["test_name"] = Json::Value(testName.begin(), testName.end());
    report["props"]["test_run_id"] = Json::Value(runId.begin(), runId.end());
    VeskExternalAlarm::publish(handler, report);
}
