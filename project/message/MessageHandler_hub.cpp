#include "message/MessageHandler.h"

#include "request/RequestError.h"
#include "service/HubService.h"
#include "util/Json.h"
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

using HubObject = decltype(hubObjects)::value_type;

// The table row of the object the request's "id" names; null, with the request answered
// "hub object not found", when it names none. An id that is not a string names none.
const HubObject* findHubObject(Message& request)
{
    const Json::Value id = request.id();
    const HL::StringView name = HL::jsonStringView(id);
    for (const HubObject& object : hubObjects) {
        if (id.isString() && object.name == name) return &object;
    }
    HL::respondIfFailed(false, &request, "hub object not found");
    return nullptr;
}

} // namespace

void MessageHandler::getHub(std::unique_ptr<Message>& request)
{
    Json::Value hub;
    services_.hubService.toJson(hub);
    request->respondSuccess(hub);
}

void MessageHandler::getHubObject(std::unique_ptr<Message>& request)
{
    const HubObject* object = findHubObject(*request);
    if (!object) return;
    if (!object->value.get) {
        HL::respondIfFailed(false, request.get(), object->value.getRefusal);
        return;
    }
    Json::Value json;
    object->value.get(services_.hubService, json);
    request->respondSuccess(json);
}

void MessageHandler::setHubObject(std::unique_ptr<Message>& request)
{
    if (const HubObject* object = findHubObject(*request))
        HL::respondIfFailed(false, request.get(), object->value.setRefusal);
}

void MessageHandler::editHub(Message& request)
{
    const HubObject* object = findHubObject(request);
    if (!object) return;
    if (object->value.edit)
        respondOkIf(object->value.edit(services_.hubService, object->name, request), request);
    else
        HL::respondIfFailed(false, &request, object->value.editRefusal);
}
