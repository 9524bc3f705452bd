#include "message/MessageHandler.h"

#include "data/datastorage.h"
#include "message/MessageTranceiver.h"
#include "message/RequestRoutes.h"
#include "request/RequestError.h"
#include "service/LearnHandler.h"
#include "util/Json.h"
#include "util/KeyedRows.h"
#include "util/log.h"

#include <array>
#include <exception>

namespace {

constexpr HL::CStringLiteralView logTag = "Message";

// A cell of the routing table: the operation that answers the request, or, where there is
// none, the error text the request is refused with.
template <typename Operation>
struct Route {
    Operation operation = nullptr;
    const char* refusal = nullptr;
};

using RequestRoute = Route<MessageHandler::Handler>;
using EditRoute = Route<MessageHandler::EditHandler>;

constexpr RequestRoute refuse(const char* text) { return {nullptr, text}; }
constexpr EditRoute refuseEdit(const char* text) { return {nullptr, text}; }

constexpr const char* idRequired = "id must be specified when getting this component";
constexpr const char* getUnsupported = "getting this component is not supported";
constexpr const char* idMustBeNull = "id must =null when getting this component";
constexpr const char* setNull = "Setting a null does not make any sense.";
constexpr const char* setUnsupported = "Setting that component is not supported.";
constexpr const char* addNull = "Adding a new null does not make any sense.";
constexpr const char* addUnsupported = "Adding that component is not supported.";
constexpr const char* deleteNull = "Deleting a null does not make any sense.";
constexpr const char* deleteUnsupported = "Deleting that component is not supported.";
constexpr const char* modesAreEternal = "Just like energy, modes can neither be created nor destroyed.";
constexpr const char* editNull = "Editing a null does not make any sense.";
constexpr const char* editUnsupported = "Editing that component is not supported.";

constexpr const char* modeNotFound = "mode not found";

// The fire alarm's own requests, the sets of the service (ending the alarm or starting its test,
// dismissing or confirming an area), act on the alarm in memory; all they store is the alarm's
// times (its last trigger, its last test), which wait with the deferred writes when the file does
// not take them. A running alarm ends when asked, whatever the file does, and the answer is its
// own, never the file's.
bool isFireAlarmSet(const Message& request)
{
    return request.cmd() == Command::set && request.component() == Component::service;
}

// The routes of get, set, add, delete and edit for one component.
struct ComponentRoutes {
    Component component;
    RequestRoute getAll; // "id" null
    RequestRoute getOne; // "id" given
    RequestRoute set;
    RequestRoute add;
    RequestRoute remove;
    EditRoute edit;
};

// One row per component, in the order of the codes; the last row is the null component.
constexpr auto componentRoutes = std::to_array<ComponentRoutes>({
    {Component::device,
     refuse(idRequired), {&MessageHandler::getDevice},
     {&MessageHandler::setDevice}, {&MessageHandler::learn}, {&MessageHandler::learn},
     {&MessageHandler::editDevice}},
    {Component::room,
     refuse(idRequired), {&MessageHandler::getRoom},
     {&MessageHandler::setRoom}, {&MessageHandler::addRoom}, {&MessageHandler::deleteRoom},
     {&MessageHandler::editRoom}},
    {Component::area,
     refuse(idRequired), {&MessageHandler::getArea},
     {&MessageHandler::setArea}, {&MessageHandler::addArea}, {&MessageHandler::deleteArea},
     {&MessageHandler::editArea}},
    {Component::thing,
     refuse(idRequired), {&MessageHandler::getThing},
     {&MessageHandler::setThing}, {&MessageHandler::learn}, {&MessageHandler::learn},
     {&MessageHandler::editThing}},
    {Component::state,
     {&MessageHandler::getStates}, refuse(getUnsupported),
     refuse(setUnsupported), refuse(addUnsupported), refuse(deleteUnsupported),
     refuseEdit(editUnsupported)},
    {Component::mode,
     refuse(idRequired), {&MessageHandler::getHouseMode},
     {&MessageHandler::setHouseMode}, refuse(modesAreEternal), refuse(modesAreEternal),
     {&MessageHandler::editHouseMode}},
    {Component::timer,
     refuse(idRequired), {&MessageHandler::getTimer},
     refuse(setUnsupported), {&MessageHandler::addTimer}, {&MessageHandler::deleteTimer},
     {&MessageHandler::editTimer}},
    {Component::shortcut,
     refuse(idRequired), {&MessageHandler::getShortcut},
     {&MessageHandler::setShortcut}, {&MessageHandler::addShortcut}, {&MessageHandler::deleteShortcut},
     {&MessageHandler::editShortcut}},
    {Component::house,
     {&MessageHandler::getHouse}, refuse(idMustBeNull),
     refuse(setUnsupported), refuse(addUnsupported), refuse(deleteUnsupported),
     refuseEdit(editUnsupported)},
    {Component::service,
     {&MessageHandler::getServices}, {&MessageHandler::getService},
     {&MessageHandler::setService}, refuse(addUnsupported), refuse(deleteUnsupported),
     {&MessageHandler::editService}},
    {Component::config,
     {&MessageHandler::exportConfig}, refuse(idMustBeNull),
     refuse(setUnsupported), refuse(addUnsupported), {&MessageHandler::factoryReset},
     {&MessageHandler::restoreConfig}},
    {Component::hub,
     {&MessageHandler::getHub}, {&MessageHandler::getHubObject},
     {&MessageHandler::setHubObject}, refuse(addUnsupported), refuse(deleteUnsupported),
     {&MessageHandler::editHub}},
    {Component::error,
     refuse(idRequired), refuse(getUnsupported),
     refuse(setUnsupported), refuse(addUnsupported), refuse(deleteUnsupported),
     refuseEdit(editUnsupported)},
    {Component::null,
     {&MessageHandler::getComponents}, {&MessageHandler::getComponents},
     refuse(setNull), refuse(addNull), refuse(deleteNull),
     refuseEdit(editNull)},
});
static_assert(HL::rowsFollowKeys(componentRoutes, [](const ComponentRoutes& row) { return row.component; },
                                 static_cast<std::size_t>(Component::null) + 1));

// The commands that reach their operation whatever the component; an edit goes by its
// component (the table's edit column), every other command by the table.
struct CommandRoute {
    Command command;
    MessageHandler::Handler operation;
};

constexpr std::array commandRoutes{
    CommandRoute{Command::vesk, &MessageHandler::sendVesk},
    CommandRoute{Command::lrn, &MessageHandler::learn},
    CommandRoute{Command::unlrn, &MessageHandler::learn},
};

// A restore (an edit of "config") or a factory reset (its delete).
bool replacesTheHome(const Message& request)
{
    return request.component() == Component::config &&
           (request.cmd() == Command::edit || request.cmd() == Command::delete_);
}

// A get of the null component that names the error component alone.
bool readsOnlyTheErrors(const Message& request)
{
    if (request.cmd() != Command::get || request.component() != Component::null) return false;
    const Json::Value param = request.param();
    const Json::Value components = param.isObject() ? param.get("components", Json::Value()) : Json::Value();
    return components.isArray() && components.size() == 1 && components[0].isString() &&
           parseComponentName(HL::jsonStringView(components[0])) == Component::error;
}

// Only valid requests reach the routes, so the component is one of the table's rows.
std::size_t rowOf(Component component) { return static_cast<std::size_t>(component); }

const RequestRoute& requestRoute(const Message& request)
{
    const ComponentRoutes& routes = componentRoutes[rowOf(request.component())];
    switch (request.cmd()) {
    case Command::get:
        return request.id().isNull() ? routes.getAll : routes.getOne;
    case Command::set:
        return routes.set;
    case Command::add:
        return routes.add;
    default:
        return routes.remove;
    }
}

} // namespace

std::vector<ListedRoute> listRequestRoutes()
{
    const auto refusalOf = [](const auto& route) { return route.operation ? nullptr : route.refusal; };
    using Id = ListedRoute::Id;
    std::vector<ListedRoute> routes;
    for (const ComponentRoutes& row : componentRoutes) {
        const Component component = row.component;
        routes.insert(routes.end(), {{Command::get, component, Id::null, refusalOf(row.getAll)},
                                     {Command::get, component, Id::given, refusalOf(row.getOne)},
                                     {Command::set, component, Id::any, refusalOf(row.set)},
                                     {Command::add, component, Id::any, refusalOf(row.add)},
                                     {Command::delete_, component, Id::any, refusalOf(row.remove)},
                                     {Command::edit, component, Id::any, refusalOf(row.edit)}});
    }
    for (const CommandRoute& route : commandRoutes)
        routes.push_back({route.command, Component::unknown, Id::any, nullptr});
    return routes;
}

MessageHandler::MessageHandler(const RequestServices& services)
    : services_(services)
    , messageTranceiver_(services.messageTranceiver)
{
}

void MessageHandler::processRequests()
{
    for (int turn = 0; turn < requestsPerPass; ++turn) {
        std::unique_ptr<Message> request = messageTranceiver_.receive();
        if (!request)
            return;
        // An invalid request was answered by its decoder.
        if (!request->isValid())
            continue;
        HL::log(HL::LogLevel::info, logTag, "processing ", request->text());
        messageTranceiver_.echoRequest(*request);
        if (refusedWhileOutcomeUnknown(*request) || refusedWhileDamaged(*request)) continue;
        // What the request changes may meet a commit whose outcome the file cannot tell.
        if (!isFireAlarmSet(*request)) request->checkOutcomeWith(&services_.dataStorage);
        handle(request);
    }
}

// Whatever one request's handling throws ends that request only, never the daemon.
void MessageHandler::handle(std::unique_ptr<Message>& request)
{
    try {
        route(request);
    } catch (const std::exception& error) {
        answerFailure(request.get(), error.what());
    } catch (...) {
        answerFailure(request.get(), "unknown exception");
    }
}

// Until the model is the file's again, no request reads the model or writes from it; only the
// app's own bus traffic, which touches neither, and the fire alarm's own requests go through.
bool MessageHandler::refusedWhileOutcomeUnknown(Message& request) const
{
    if (!services_.dataStorage.outcomeUnknown() || request.cmd() == Command::vesk || isFireAlarmSet(request))
        return false;
    request.respondError(services_.dataStorage.refusalWhileUnsettled());
    return true;
}

// Without a home, only what gives the hub one (a restore, a factory reset) goes through, and the
// read of the error component, which tells the app why. With the home in memory, its reads go
// through too, the fire alarm and the app's own bus traffic, which writes nothing of the home.
bool MessageHandler::refusedWhileDamaged(Message& request) const
{
    const char* damaged = services_.dataStorage.damagedFile();
    if (!damaged || replacesTheHome(request) || readsOnlyTheErrors(request)) return false;
    if (services_.dataStorage.homeRunsFromMemory() &&
        (request.cmd() == Command::get || request.cmd() == Command::vesk || isFireAlarmSet(request)))
        return false;
    request.respondError(damaged);
    return true;
}

void MessageHandler::answerFailure(Message* request, HL::TemporaryStringView what)
{
    HL::log(HL::LogLevel::error, logTag, "internal error on processRequests(): ", what);
    HL::respondIfFailed(false, request, "internal error");
}

void MessageHandler::route(std::unique_ptr<Message>& request)
{
    if (request->cmd() == Command::edit) {
        edit(*request);
        return;
    }
    for (const CommandRoute& byCommand : commandRoutes) {
        if (byCommand.command == request->cmd()) {
            (this->*byCommand.operation)(request);
            return;
        }
    }
    const RequestRoute& route = requestRoute(*request);
    if (route.operation)
        (this->*route.operation)(request);
    else
        HL::respondIfFailed(false, request.get(), route.refusal);
}

// The learn handler owns the request from here on and answers it, possibly on later passes.
void MessageHandler::learn(std::unique_ptr<Message>& request)
{
    services_.learnHandler.addDevice(std::move(request));
}

void MessageHandler::edit(Message& request)
{
    const EditRoute& route = componentRoutes[rowOf(request.component())].edit;
    if (route.operation)
        (this->*route.operation)(request);
    else
        HL::respondIfFailed(false, &request, route.refusal);
}

bool MessageHandler::respondOkIf(bool ok, Message& request)
{
    if (ok)
        request.respondSuccess(Json::Value());
    return ok;
}

std::optional<int64_t> MessageHandler::requestedId(const Json::Value& id)
{
    // Integers, unsigned ones up to the signed maximum, and integral numbers in range.
    if (!id.isInt64())
        return std::nullopt;
    return id.asInt64();
}

std::shared_ptr<HouseMode> MessageHandler::getMode(const DataStorage& store, Message& request)
{
    const Json::Value id = request.id();
    std::shared_ptr<HouseMode> mode = id.isString() ? store.getHouseMode(HL::jsonStringView(id)) : nullptr;
    HL::respondIfFailed(mode != nullptr, &request, modeNotFound);
    return mode;
}

void MessageHandler::answerNotFound(Component kind, Message& request)
{
    HL::respondError(&request, toString(kind), " not found");
}
