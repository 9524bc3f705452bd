/*
 * Works out which adapter a learn request is meant for and sends that adapter its start and stop
 * commands. parseVeskProcess resolves the adapter name, derives the command topic from it, reads
 * the props and stores all three as a VeskProcess; sendAdapterCommand later publishes from that
 * according to the operation. Along the resolving path an empty adapter name means that the
 * request has already been answered with an error, so callers just return.
 */
#include "service/LearnAdapter.h"

#include <array>

#include "VESK/Message.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "mqtt/TopicUtil.h"
#include "service/LearnHandler.h"
#include "service/LearnProcess.h"
#include "thing/Thing.h"
#include "util/Format.h"
#include "util/Json.h"
#include "util/StringMap.h"
#include "vesk/VeskHandler.h"

namespace {

// The service is the name put into messages and compared in adapterCommandTopic; the topic is
// where commands for it are published.
struct AdapterRow {
    HL::CStringLiteralView service;
    HL::CStringLiteralView topic;
};

// The services whose names differ from the word the app uses, and their topics.
constexpr HL::string_map<AdapterRow, 2> namedAdapters{{
    {"zwave", {"zwave-ad", "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1"}},
    {"ikea", {"ikea-ad", "pt:j1/mt:cmd/rt:ad/rn:ikea/ad:1"}},
}};

// Already a service name, so it is returned without checkAdapterName, which would refuse its -ad
// ending.
constexpr HL::CStringLiteralView defaultAdapter = "zwave-ad";

// The test returns true when the word breaks the rule; the problem is the text that follows the
// member's name, as in: param.adapter must be lower case.
struct NameRule {
    bool (*broken)(HL::TemporaryStringView word);
    HL::CStringLiteralView problem;
};

// Looks only for the ASCII letters A to Z; other bytes pass.
bool hasUpperCase(HL::TemporaryStringView word)
{
    for (const char c : word) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

// Tested in this order; the first broken rule is the one reported.
constexpr std::array<NameRule, 4> nameRules{{
    {[](HL::TemporaryStringView word) { return word.empty(); }, "may not be empty"},
    {[](HL::TemporaryStringView word) { return !TopicUtil::isValidSegment(word); }, "contains forbidden characters"},
    {&hasUpperCase, "must be lower case"},
    {[](HL::TemporaryStringView word) { return HL::endsWith(word, "-ad"); }, "may not end with -ad"},
}};

// Answers the request's refusal and names no adapter: the empty name tells the callers that
// the request is answered.
std::string noAdapter(Message& request, HL::TemporaryStringView text)
{
    // With an empty problem, respondParamError sends the text alone.
    return respondParamError(request, text, {});
}

std::string adapterFromTechnology(Message& request, const Json::Value& technology, HL::TemporaryStringView typeError)
{
    if (technology.isString()) return LearnHandler::checkAdapterName(HL::jsonStringView(technology), "param.technology", request);
    return noAdapter(request, typeError);
}

// Conflicts are reported before the adapter's own value is looked at. They go by presence, so even
// a technology or model that is null conflicts.
std::string namedAdapter(Message& request, const Json::Value& param)
{
    if (param.isMember("technology")) return noAdapter(request, "param.adapter conflicts with param.technology");
    if (request.component() == Component::device)
        return noAdapter(request, "param.adapter may not be used with component 'device' - use param.technology");
    if (param.isMember("model")) return noAdapter(request, "param.adapter conflicts with param.model");
    const Json::Value& adapter = param["adapter"];
    if (adapter.isNull()) return noAdapter(request, "param.adapter may not be null");
    if (!adapter.isString()) return noAdapter(request, "param.adapter must be a string");
    return LearnHandler::checkAdapterName(HL::jsonStringView(adapter), "param.adapter", request);
}

// An inclusion of a device: Z-Wave unless the request names a technology.
std::string addedDeviceAdapter(Message& request, const Json::Value& param)
{
    if (!param.isMember("model")) return noAdapter(request, "param.model is required when adding devices");
    const Json::Value& technology = param["technology"];
    // A missing technology reads as null here, so leaving it out and sending null both select the
    // default.
    if (technology.isNull()) return defaultAdapter.toString();
    return adapterFromTechnology(request, technology, "param.technology must be null or a string");
}

// An exclusion of a device the hub may not know: the technology is needed.
std::string excludedDeviceAdapter(Message& request, const Json::Value& param)
{
    if (param.isMember("model")) return noAdapter(request, "unexpected param.model");
    const Json::Value& technology = param["technology"];
    if (technology.isNull()) return noAdapter(request, "param.technology is required");
    return adapterFromTechnology(request, technology, "param.technology must be a string");
}

// A missing or null props is accepted and leaves out empty. On failure out may already hold the
// entries read before the bad one, so the caller must discard it.
bool parseProps(Message& request, const Json::Value& props, VeskProcess::Props& out)
{
    if (props.isNull()) return true;
    if (!props.isObject()) return HL::respondIfFailed(false, &request, "props must be null or an object");
    for (const std::string& name : props.getMemberNames()) {
        const Json::Value& value = props[name];
        if (!value.isString()) {
            HL::respondError(&request, "props[", HL::Text::quote(name), "] is not a string");
            return false;
        }
        out[name] = value.asString();
    }
    return true;
}

} // namespace

// The rules apply to the word as the app sent it, before it is mapped to a service. So zwave
// becomes zwave-ad, while zwave-ad itself is refused for its ending, and a valid word outside the
// table, such as foo, is returned unchanged.
std::string LearnHandler::checkAdapterName(HL::TemporaryStringView word, HL::TemporaryStringView member,
                                           Message& request)
{
    for (const NameRule& rule : nameRules) {
        if (rule.broken(word)) return respondParamError(request, member, rule.problem);
    }
    if (const AdapterRow* named = namedAdapters.find(word)) return named->service.toString();
    return word.toString();
}

// The empty result lets a caller answer the request and return its "no adapter" value in one
// statement.
std::string respondParamError(Message& request, HL::TemporaryStringView member, HL::TemporaryStringView problem)
{
    if (problem.empty())
        HL::respondError(&request, member);
    else
        HL::respondError(&request, member, ' ', problem);
    return {};
}

std::string adapterCommandTopic(HL::TemporaryStringView adapter)
{
    // The table is keyed by the app's word but the adapter is a service name by now, so the rows
    // are searched by service. Thus zwave-ad gets the topic with rn:zw, whereas foo is not listed
    // and gets pt:j1/mt:cmd/rt:ad/rn:foo/ad:1.
    for (const auto& row : namedAdapters) {
        if (row.value.service == adapter) return row.value.topic.toString();
    }
    // The name becomes part of a topic, so one that is no valid segment yields an empty topic,
    // which the send functions do not publish on.
    if (adapter.empty() || !TopicUtil::isValidSegment(adapter)) return {};
    return HL::format("pt:j1/mt:cmd/rt:ad/rn:", adapter, "/ad:1");
}

// The order decides: an explicit adapter wins, a thing cannot do without one, and for other
// components every command but add follows the exclusion rules.
std::string resolveAdapter(Message& request, const Json::Value& param)
{
    if (param.isMember("adapter")) return namedAdapter(request, param);
    if (request.component() == Component::thing) return noAdapter(request, "param.adapter is required");
    if (request.cmd() == Command::add) return addedDeviceAdapter(request, param);
    return excludedDeviceAdapter(request, param);
}

// Sets vesk only after every step has succeeded; on false it is left as it was.
bool parseVeskProcess(Message& request, std::optional<VeskProcess>& vesk)
{
    const Json::Value param = request.param();
    // Comes first because the steps below look up members by name, which needs an object.
    if (!param.isObject()) return HL::respondIfFailed(false, &request, "param must be an object");
    std::string adapter = resolveAdapter(request, param);
    if (adapter.empty()) return false;
    std::string topic = adapterCommandTopic(adapter);
    if (topic.empty()) return false;
    VeskProcess::Props props;
    // Read into a local, so that props which fail halfway never reach vesk.
    if (!parseProps(request, param["props"], props)) return false;
    vesk.emplace(std::move(adapter), std::move(topic));
    vesk->props = std::move(props);
    return true;
}

// Passes queued through, so a sender can return it directly. A failed start of an inclusion reads:
// Failed to start inclusion process.
bool checkCommandSent(bool queued, bool start, Message* request, HL::TemporaryStringView operationWord)
{
    if (!queued) HL::respondError(request, "Failed to ", start ? "start" : "stop", ' ', operationWord, " process");
    return queued;
}

// An empty topic is never published on: the adapter part of a thing that has gone has none.
bool sendModeCommand(VeskHandler& veskHandler, const VeskProcess& vesk, HL::TemporaryStringView type, bool start,
                     Message* request, HL::TemporaryStringView operationWord)
{
    // Start and stop share one message type and differ only in its boolean value.
    const bool queued =
        !vesk.topic.empty() &&
        veskHandler.publish(vesk.topic, VeskMessage(std::string_view(type), vesk.adapter, start, vesk.props));
    return checkCommandSent(queued, start, request, operationWord);
}

bool sendForceDelete(VeskHandler& veskHandler, const Thing& thing, const VeskProcess& vesk, bool start,
                     Message* request)
{
    // The values are strings, so stop is "true" when stopping and empty when starting.
    const std::map<std::string, std::string> value{{"address", thing.address().address()},
                                                   {"stop", start ? "" : "true"}};
    const bool queued = !vesk.topic.empty() &&
                        veskHandler.publish(vesk.topic, VeskMessage("cmd.thing.delete", vesk.adapter, value, vesk.props));
    return checkCommandSent(queued, start, request, "force delete");
}

bool sendAdapterCommand(const Process& process, const VeskProcess& vesk, VeskHandler& veskHandler, bool start)
{
    // May be null; the respond helpers then send nothing and only the result counts.
    Message* request = process.request.get();
    switch (process.operation) {
    case Operation::Add:
        return sendModeCommand(veskHandler, vesk, "cmd.thing.inclusion", start, request, "inclusion");
    case Operation::Delete:
        return sendModeCommand(veskHandler, vesk, "cmd.thing.exclusion", start, request, "exclusion");
    case Operation::ForceDelete:
        // The delete command carries the thing's address, so it cannot be built without the thing.
        if (!vesk.thing) return HL::respondIfFailed(false, request, "nothing to force delete");
        return sendForceDelete(veskHandler, *vesk.thing, vesk, start, request);
    default:
        return HL::respondIfFailed(false, request, "operation not supported");
    }
}
