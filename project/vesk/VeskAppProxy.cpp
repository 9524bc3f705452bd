/*
 * Moves messages both ways between app clients and the bus. send checks the parameters of a
 * request one by one, collects them in a Target, and publishes the payload on a command topic
 * built from them; a failed check answers the request and ends the call. forwardEvent is
 * registered with the handler in the constructor, takes event topics apart, filters them by
 * resource, and broadcasts the payload as a hub notification whose fields have the names that send
 * accepts.
 */
#include "vesk/VeskAppProxy.h"

#include "util/Json.h"
#include "message/MessageTranceiver.h"
#include "request/Notify.h"
#include "mqtt/TopicUtil.h"
#include "util/Buffer.h"
#include "request/RequestError.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskPayload.h"
#include "vesk/VeskTopic.h"

using HL::respondIfFailed;
using HL::StringView;
using HL::TemporaryStringView;

namespace {

constexpr HL::CStringLiteralView eventTopicStart = "pt:j1/mt:evt/";
constexpr std::size_t minRnLength = 2;
constexpr std::size_t maxRnLength = 16;
constexpr std::size_t maxAddrLength = 10;

// Applications whose events the app never sees raw: its own bus twin, the alarm service
// and the daemon itself.
constexpr HL::CStringView hiddenApplications[] = {"quiet_lark", "alarm_service", "tessarin"};

// rn and addr are views into the request's param, or the literal "1" when addr is absent, so a
// Target must not outlive that param. An empty rn after the checks means that none was given.
struct Target {
    TemporaryStringView rn;
    TemporaryStringView addr = "1";
    VeskPayload payload;
    bool hasPayload = false;
};

bool checkRn(const Json::Value& member, Target& target, Message* request)
{
    target.rn = HL::jsonStringView(member);
    // The chain stops at the first failure, so a request gets one error at most and the later
    // tests can count on a text within the length limits.
    return respondIfFailed(member.isString(), request, "param.rn must be a string") &&
           respondIfFailed(target.rn.size() >= minRnLength, request, "param.rn is too short") &&
           respondIfFailed(target.rn.size() <= maxRnLength, request, "param.rn is too long") &&
           respondIfFailed(!HL::equalsIgnoreCase(target.rn, "tessarin"), request, "param.rn may not be 'tessarin'") &&
           respondIfFailed(TopicUtil::isValidSegment(target.rn), request, "param.rn contains invalid characters");
}

bool checkAddr(const Json::Value& member, Target& target, Message* request)
{
    target.addr = HL::jsonStringView(member);
    return respondIfFailed(member.isString(), request, "param.addr must be a string") &&
           respondIfFailed(!target.addr.empty(), request, "param.addr may not be empty") &&
           respondIfFailed(target.addr.size() <= maxAddrLength, request, "param.addr is too long") &&
           respondIfFailed(TopicUtil::isValidSegment(target.addr), request,
                           "param.addr contains invalid characters");
}

bool checkPayload(const Json::Value& member, Target& target, Message* request)
{
    target.payload.value = member;
    VeskPayload::Impl context{target.payload, "param.payload", request};
    target.hasPayload = VeskPayload::validate(context, target.payload.value);
    return target.hasPayload;
}

struct ParamRule {
    HL::CStringView name;
    bool (*check)(const Json::Value&, Target&, Message*);
};

constexpr ParamRule paramRules[] = {{"addr", checkAddr}, {"payload", checkPayload}, {"rn", checkRn}};

bool checkParam(TemporaryStringView name, const Json::Value& member, Target& target, Message* request)
{
    for (const ParamRule& rule : paramRules) {
        if (rule.name == name)
            return rule.check(member, target, request);
    }
    return HL::unexpectedParameter(request, name);
}

// Adapters pass whatever their name, applications unless their name is hidden, and other resource
// types are dropped.
bool isForwardedResource(TemporaryStringView resourceType, TemporaryStringView resourceName)
{
    if (resourceType == "ad")
        return true;
    if (resourceType != "app")
        return false;
    for (const HL::CStringView& hidden : hiddenApplications) {
        if (hidden == resourceName)
            return false;
    }
    return true;
}

} // namespace

// registration_ is initialised last, after both references that forwardEvent uses, because the
// handler learns of that method here.
VeskAppProxy::VeskAppProxy(VeskHandler& handler, MessageTranceiver& tranceiver)
    : handler_(handler), tranceiver_(tranceiver),
      registration_(handler.addMqttHandler({this, &VeskAppProxy::forwardEvent}))
{
}

bool VeskAppProxy::send(TemporaryStringView hubObject, const Json::Value& param, Message* request)
{
    if (!respondIfFailed(param.isObject(), request, "param must be an object"))
        return false;
    Target target;
    // jsoncpp keeps members sorted by name, so with several bad ones the error reported is that of
    // the first name: "addr" before "payload" before "rn".
    for (auto member = param.begin(); member != param.end(); ++member) {
        // The name's end is asked for as well, since a JSON name may hold a null character, at
        // which a C text would stop.
        const char* end = nullptr;
        const char* name = member.memberName(&end);
        if (!checkParam(TemporaryStringView(name, std::size_t(end - name)), *member, target, request))
            return false;
    }
    // Checked after the loop because an absent member never reaches its rule.
    if (!respondIfFailed(!target.rn.empty(), request, "param.rn is required") ||
        !respondIfFailed(target.hasPayload, request, "param.payload is required"))
        return false;

    HL::basic_buffer<1024> topic;
    // At most 16 + 3 + 4 + 16 + 4 + 10 = 53 characters with the limits above, well within the
    // buffer. An adapter named "demo" gives "pt:j1/mt:cmd/rt:ad/rn:demo/ad:1".
    topic.appendAll("pt:j1/mt:cmd/rt:", hubObject == "adapter" ? "ad" : "app", "/rn:", target.rn, "/ad:",
                    target.addr);
    const bool queued =
        handler_.publishText(topic.view(), HL::toJsonText(VeskPayload::complete(target.payload.value)));
    return respondIfFailed(queued, request, "failed to publish VESK message");
}

void VeskAppProxy::forwardEvent(StringView topic, StringView payload)
{
    if (topic.size() < eventTopicStart.size() + 1 || !HL::startsWith(topic, eventTopicStart))
        return;
    StringView rest = topic.substr(eventTopicStart.size());
    StringView resourceType;
    StringView resourceName;
    StringView address;
    // The calls share rest and so must follow the topic's order: "pt:j1/mt:evt/rt:ad/rn:demo/ad:1"
    // gives "ad", "demo" and "1".
    if (!VeskTopic::nextSegment(rest, "rt:", resourceType) || !VeskTopic::nextSegment(rest, "rn:", resourceName) ||
        !VeskTopic::nextSegment(rest, "ad:", address))
        return;
    // Filtered before parsing, so a dropped event costs no JSON work.
    if (!isForwardedResource(resourceType, resourceName))
        return;
    Json::Value message;
    if (!HL::parseJson(payload, message) || !message.isObject())
        return;
    Json::Value param(Json::objectValue);
    param["rn"] = resourceName.toString();
    param["addr"] = address.toString();
    param["payload"] = std::move(message);
    const Notify notify(Command::edit, Component::hub, Json::Value(resourceType == "ad" ? "adapter" : "app"),
                        std::move(param));
    tranceiver_.broadcastToClients(notify);
}
