#include "message/MessageHandler.h"

#include "service/service.h"
#include "util/Json.h"
#include "util/RequestError.h"
#include "util/StringMap.h"

namespace {

// Each writes or applies one hub object; an edit answers its own errors.
using HubGet = void (*)(HubService& hub, Json::Value& out);
using HubEdit = bool (*)(HubService& hub, HL::TemporaryStringView name, Message& request);

// A hub object's routes; a null operation is refused with the text beside it.
struct HubObjectRoutes {
    HubGet get;
    const char* getRefusal;
    const char* setRefusal;
    HubEdit edit;
    const char* editRefusal;
};

void getTransNr(HubService& hub, Json::Value& out) { hub.transNr().toJson(out); }
void getSite(HubService& hub, Json::Value& out) { hub.site().toJson(out); }
void getVesk(HubService& hub, Json::Value& out) { hub.upgrader().statusToJson(out); }
void getTime(HubService&, Json::Value& out) { HubService::timeToJson(out); }
void getMode(HubService& hub, Json::Value& out) { hub.modeToJson(out); }

// The app's raw messages for an adapter or an application go out on the bus.
bool editOnBus(HubService& hub, HL::TemporaryStringView name, Message& request)
{
    return hub.appProxy().send(name, request.param(), &request);
}
bool editTransNr(HubService& hub, HL::TemporaryStringView, Message& request) { return hub.transNr().edit(request); }
bool editSite(HubService& hub, HL::TemporaryStringView, Message& request) { return hub.site().edit(request); }
bool editVesk(HubService& hub, HL::TemporaryStringView, Message& request) { return hub.upgrader().edit(request); }

constexpr HL::string_map<HubObjectRoutes, 7> hubObjects{{
    {"adapter", {nullptr, "Getting 'adapter' is not supported", "Setting 'adapter' is not supported", editOnBus, nullptr}},
    {"app", {nullptr, "Getting 'app' is not supported", "Setting 'app' is not supported", editOnBus, nullptr}},
    {"transNr", {getTransNr, nullptr, "Setting 'transNr' is not allowed. Did you mean 'edit'?", editTransNr, nullptr}},
    {"site", {getSite, nullptr, "Setting 'site' is not allowed. Did you mean 'edit'?", editSite, nullptr}},
    {"vesk", {getVesk, nullptr, "Setting 'vesk' is not supported", editVesk, nullptr}},
    {"time", {getTime, nullptr, "Setting 'time' is not supported", nullptr, "Editing 'time' is not implemented"}},
    {"mode", {getMode, nullptr, "Use 'mode' component to change mode.", nullptr, "Use 'mode' component to change mode."}},
}};

// The routes of the object the request's "id" names; null, with the request answered
// "hub object not found", when it names none. An id that is not a string names none.
const HubObjectRoutes* findHubObject(Message& request, HL::StringView& name)
{
    const Json::Value id = request.id();
    name = HL::jsonStringView(id);
    const HubObjectRoutes* routes = id.isString() ? hubObjects.find(name) : nullptr;
    HL::respondIfFailed(routes != nullptr, &request, "hub object not found");
    return routes;
}

} // namespace

void MessageHandler::getHub(std::unique_ptr<Message>& request)
{
    Json::Value hub;
    service().hubService.toJson(hub);
    request->respondSuccess(hub);
}

void MessageHandler::getHubObject(std::unique_ptr<Message>& request)
{
    HL::StringView name;
    const HubObjectRoutes* routes = findHubObject(*request, name);
    if (!routes) return;
    if (!routes->get) {
        HL::respondIfFailed(false, request.get(), routes->getRefusal);
        return;
    }
    Json::Value object;
    routes->get(service().hubService, object);
    request->respondSuccess(object);
}

void MessageHandler::setHubObject(std::unique_ptr<Message>& request)
{
    HL::StringView name;
    if (const HubObjectRoutes* routes = findHubObject(*request, name))
        HL::respondIfFailed(false, request.get(), routes->setRefusal);
}

void MessageHandler::editHub(Message& request)
{
    HL::StringView name;
    const HubObjectRoutes* routes = findHubObject(request, name);
    if (!routes) return;
    if (routes->edit)
        respondOkIf(routes->edit(service().hubService, name, request), request);
    else
        HL::respondIfFailed(false, &request, routes->editRefusal);
}
