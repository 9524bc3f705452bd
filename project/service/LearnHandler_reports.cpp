// What adapters report back on the bus: the steps of an inclusion, exclusion or removal,
// their errors, and the inclusion and exclusion reports that change the home model and end
// the operation that asked for them.
#include <array>
#include <exception>
#include <string_view>

#include "VESK/Message.h"
#include "data/datastorage.h"
#include "service/LearnHandlerImpl.h"
#include "thing/VeskThing.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "util/StringMap.h"

namespace {

using Impl = LearnHandler::Impl;
using ReportHandler = void (Impl::*)(HL::StringView, HL::StringView, const VeskMessage&);

struct ReportRoute {
    std::string_view type;
    ReportHandler handler;
    // It stores a change of the home: it waits while the outcome of a change is unknown.
    bool changesHome;
};

constexpr std::array<ReportRoute, 6> reportRoutes{{
    {"evt.thing.inclusion_status_report", &Impl::onInclusionStatusReport, false},
    {"evt.thing.inclusion_report", &Impl::onInclusionReport, true},
    {"evt.thing.exclusion_status_report", &Impl::onExclusionStatusReport, false},
    {"evt.thing.exclusion_report", &Impl::onExclusionReport, true},
    {"evt.thing.remove_status_report", &Impl::onRemoveStatusReport, false},
    {"evt.error.report", &Impl::onAdapterEvent, false},
}};

// Reports come when a person includes or excludes a node: far fewer than this wait for a file
// that reads again, and a bus that floods them cannot fill the hub's memory.
constexpr std::size_t keptReportLimit = 64;

constexpr HL::string_map<int64_t, 5> inclusionSteps{{
    {"ADD_NODE_STARTED", 1},
    {"ADD_NODE_ADDED", 2},
    {"ADD_NODE_PROTOCOL_DONE", 3},
    {"ADD_NODE_GET_NODE_INFO", 4},
    {"ADD_NODE_DONE", 5},
}};

constexpr HL::string_map<int64_t, 2> exclusionSteps{{
    {"REMOVE_NODE_STARTED", 1},
    {"REMOVE_NODE_FOUND", 2},
}};

constexpr HL::string_map<int64_t, 1> removeSteps{{
    {"REMOVE_NODE_STARTED", 1},
}};

// What an adapter's error report must name as its source, and the error text when it names
// none, by the running operation; an operation without either takes no error reports.
struct ErrorSource {
    Operation operation;
    std::string_view source;
    std::string_view fallback;
};

constexpr std::array<ErrorSource, 3> errorSources{{
    {Operation::Add, "inclusion", "inclusion failed"},
    {Operation::Delete, "exclusion", "exclusion failed"},
    {Operation::ForceDelete, "exclusion", "force delete failed"},
}};

const ErrorSource* errorSourceOf(Operation operation)
{
    for (const ErrorSource& source : errorSources) {
        if (source.operation == operation) return &source;
    }
    return nullptr;
}

// The topic after its second "/": the adapter resource, whatever the message class.
std::string_view resourceOf(std::string_view topic)
{
    const std::size_t first = topic.find('/');
    if (first == std::string_view::npos) return {};
    const std::size_t second = topic.find('/', first + 1);
    return second == std::string_view::npos ? std::string_view() : topic.substr(second + 1);
}

constexpr std::string_view addFailure = "failed to add thing";

void logInfo(auto&&... parts)
{
    HL::log(HL::LogLevel::info, HL::LogTag::learnHandler, parts...);
}

} // namespace

std::vector<std::string> LearnHandler::Impl::reportTypes()
{
    std::vector<std::string> types;
    for (const ReportRoute& route : reportRoutes) types.emplace_back(route.type);
    return types;
}

std::vector<std::string> LearnHandler::homeChangingReportTypes()
{
    std::vector<std::string> types;
    for (const ReportRoute& route : reportRoutes)
        if (route.changesHome) types.emplace_back(route.type);
    return types;
}

namespace {

const ReportRoute* reportRouteOf(std::string_view type)
{
    for (const ReportRoute& route : reportRoutes) {
        if (type == route.type) return &route;
    }
    return nullptr;
}

void takeReport(Impl& impl, const ReportRoute& route, HL::StringView topic, HL::StringView payload,
                const VeskMessage& message)
{
    logInfo("Processing ", message.type, " on topic=", topic);
    (impl.*route.handler)(topic, payload, message);
}

} // namespace

void LearnHandler::Impl::onMqttMessage(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    const ReportRoute* route = reportRouteOf(message.type);
    if (!route || (route->changesHome && keepWhileOutcomeUnknown(topic, payload, message))) return;
    takeReport(*this, *route, topic, payload, message);
    if (route->changesHome) keepIfItsOwnOutcomeIsUnknown(topic, payload, message);
}

// Nobody can send the adapter's report again: one whose own commit meets an outcome the file
// cannot tell (memory rolled back with it, the file taking no write after it) is kept as those
// that come meanwhile are, and taken again, whole, once the outcome is known, whether the file
// held that commit, which is then taken back out of it, or not.
void LearnHandler::Impl::keepIfItsOwnOutcomeIsUnknown(HL::StringView topic, HL::StringView payload,
                                                      const VeskMessage& message)
{
    if (!storage.outcomeUnknown()) return;
    keptReports.push_front({topic.toString(), payload.toString()});
    logInfo("Keeping ", message.type, " on topic=", topic,
            " until the outcome of its own change is known, to take it again");
}

bool LearnHandler::Impl::keepWhileOutcomeUnknown(HL::StringView topic, HL::StringView payload,
                                                 const VeskMessage& message)
{
    if (!storage.outcomeUnknown() && keptReports.empty()) return false;
    if (keptReports.size() >= keptReportLimit) {
        HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "dropping ", message.type, " on topic=", topic, ": ",
                keptReportLimit, " reports wait already for the outcome of an earlier change to be known");
        return true;
    }
    keptReports.push_back({topic.toString(), payload.toString()});
    logInfo("Keeping ", message.type, " on topic=", topic, " until the outcome of an earlier change is known");
    return true;
}

// A report whose change meets an outcome the file cannot tell again waits at the front, with
// the rest behind it, for the next time the outcome is known.
void LearnHandler::Impl::onOutcomeKnown()
{
    while (!keptReports.empty() && !storage.outcomeUnknown()) {
        KeptReport report = std::move(keptReports.front());
        keptReports.pop_front();
        takeKeptReport(report);
        if (storage.outcomeUnknown()) keptReports.push_front(std::move(report));
    }
}

// A report that throws ends alone, as it would have when it came.
void LearnHandler::Impl::takeKeptReport(const KeptReport& report)
{
    try {
        const VeskMessage message = VeskMessage::parse(report.payload);
        takeReport(*this, *reportRouteOf(message.type), HL::StringView(report.topic), HL::StringView(report.payload),
                   message);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "Failed to parse VESK message: ", error.what());
    }
}

namespace {

template <std::size_t N>
void reportStepOf(Impl& impl, const VeskMessage& message, std::string_view failure, bool accepted,
                  const HL::string_map<int64_t, N>& steps)
{
    std::string text;
    try {
        text = message.getString();
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskHandler, failure, error.what());
        return;
    }
    std::optional<VeskProcess>& vesk = impl.process.vesk;
    if (!accepted || !vesk || vesk->adapter != message.serv) return;
    // A repeated step is no progress.
    const int64_t step = steps.valueOf(text, 0);
    if (!vesk->setProgress(std::move(text))) return;
    impl.reportProgress(impl.process, step);
}

} // namespace

void LearnHandler::Impl::onInclusionStatusReport(HL::StringView, HL::StringView, const VeskMessage& message)
{
    reportStepOf(*this, message, "Failed to parse VESK inclusion progress report: ",
                 process.operation == Operation::Add, inclusionSteps);
}

void LearnHandler::Impl::onExclusionStatusReport(HL::StringView, HL::StringView, const VeskMessage& message)
{
    reportStepOf(*this, message, "Failed to parse VESK exclusion progress report: ", isDeletion(process.operation),
                 exclusionSteps);
}

void LearnHandler::Impl::onRemoveStatusReport(HL::StringView, HL::StringView, const VeskMessage& message)
{
    reportStepOf(*this, message, "Failed to parse VESK remove progress report: ",
                 process.operation == Operation::ForceDelete, removeSteps);
}

// An adapter's failure report ends its operation with the adapter's message; the report
// must come from the resource the command went to and name the operation's kind.
void LearnHandler::Impl::onAdapterEvent(HL::StringView topic, HL::StringView payload, const VeskMessage&)
{
    if (!process.vesk) return;
    const std::string_view resource = resourceOf(std::string_view(topic));
    if (resource.empty() || resource != resourceOf(process.vesk->topic)) return;
    Json::Value root;
    if (!HL::parseJson(payload, root) || !root.isObject()) return;
    const Json::Value& props = root["props"];
    if (!props.isObject() || !props.isMember("src")) return;
    const ErrorSource* expected = errorSourceOf(process.operation);
    const std::string_view source = props["src"].isString() ? std::string_view(HL::jsonStringView(props["src"]))
                                                            : std::string_view();
    if (!expected || source != expected->source) return;
    const Json::Value& text = props["msg"];
    const std::string error = text.isString() ? text.asString() : std::string(expected->fallback);
    const Json::Value code = root["val"];
    const Process taken = takeProcess(process);
    if (taken.request) taken.request->respondError(error, code);
}

// A report of a known node updates its thing; any other adds one, and ends an inclusion
// that its adapter runs for the app.
void LearnHandler::Impl::onInclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    const ThingAddress address = VeskThing::parseAddress(message);
    logInfo("Inclusion report adapter=", address.adapter(), " subAddr=", address.address());
    // The app's name, room and data belong to the node its own adapter includes, not to one
    // another adapter happens to report meanwhile; whatever that report holds ends the inclusion.
    const bool askedFor = process.vesk && process.vesk->adapter == message.serv;
    const bool endsAdd = askedFor && process.operation == Operation::Add;
    if (address.adapter().empty() || address.address().empty()) {
        if (endsAdd) failAdd();
        return;
    }
    if (const std::shared_ptr<Thing> known = storage.getThingByAddress(address)) {
        auto* vesk = dynamic_cast<VeskThing*>(known.get());
        if (!vesk) {
            HL::log(HL::LogLevel::error, HL::LogTag::learnHandler,
                    "Cannot update inclusion report on existing thing - dynamic_cast failed");
        } else {
            vesk->updateInclusionReport(payload, storage);
        }
        if (!endsAdd) return;
        HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "Thing already included. id=", known->id());
        failAdd();
        return;
    }
    logInfo("Adding new Thing...");
    const AddDeviceRequest& add = askedFor && process.addRequest ? *process.addRequest : defaultAddRequest;
    std::shared_ptr<Thing> added = storage.addVeskThing(add, topic, payload);
    if (added)
        logInfo("New Thing added. id=", added->id());
    else
        logInfo("No Thing added!");
    if (!endsAdd) return;
    process.vesk->thing = std::move(added);
    const Process taken = takeProcess(process);
    finish(taken, taken.vesk->thing != nullptr, addFailure);
}

void LearnHandler::Impl::failAdd()
{
    const Process taken = takeProcess(process);
    finish(taken, false, addFailure);
}

void LearnHandler::Impl::onExclusionReport(HL::StringView, HL::StringView, const VeskMessage& message)
{
    const ThingAddress address = VeskThing::parseAddress(message);
    if (address.adapter().empty()) return;
    logInfo("Exclusion report -- adapter=", address.adapter(), " subAddr=", address.address());
    // Held here, so that the thing outlives its removal from the model.
    const std::shared_ptr<Thing> thing = storage.getThingByAddress(address);
    if (!thing) {
        logInfo("No such Thing found - ignoring report");
        finishExclusion(HL::StringView(message.serv), nullptr, true);
        return;
    }
    logInfo("Deleting Thing...");
    const bool deleted = storage.removeThing(thing);
    if (!deleted)
        HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "Failed to delete Thing! id=", thing->id());
    finishExclusion(HL::StringView(message.serv), thing.get(), deleted);
}

void LearnHandler::Impl::finishExclusion(HL::StringView serv, const Thing* thing, bool deleted)
{
    if (!process.vesk || !isDeletion(process.operation) || process.vesk->adapter != serv) return;
    if (process.vesk->thing && process.vesk->thing.get() != thing) {
        const Process taken = takeProcess(process);
        if (taken.request) taken.request->respondError("another thing was excluded");
        return;
    }
    const Process taken = takeProcess(process);
    finish(taken, deleted, "failed to update persistent storage");
}
