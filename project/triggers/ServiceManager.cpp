/*
 * Connects the fire alarm with the store and the gateway, and passes app requests on to it. The
 * constructor registers this object with both and the destructor takes it out again, so both must
 * outlive it. Set and edit requests go through findService, which answers an unknown name itself.
 */
#include "triggers/ServiceManager.h"

#include "data/datastorage.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "vesk/VeskHandler.h"

ServiceManager::ServiceManager(DataStorage& dataStorage, ServiceNotifier& notifier, CallbackService& callbackService,
                               EventHub& eventHub, VeskHandler& veskHandler, const Hub::Site& site)
    : dataStorage_(dataStorage), veskHandler_(veskHandler), triggerClassHandler_(dataStorage),
      fireAlarm_(dataStorage, notifier, triggerClassHandler_, callbackService, eventHub, veskHandler, site)
{
    // The cast picks the listener base, and the destructor removes the same pointer.
    dataStorage_.addListener(static_cast<DataInterfaces::OwnRowsListener*>(this));
    veskHandler_.gateway().setFireAlarm(this);
}

ServiceManager::~ServiceManager()
{
    // Done before the members are destroyed, so the gateway cannot ask a fire alarm that is gone.
    veskHandler_.gateway().setFireAlarm(nullptr);
    dataStorage_.removeListener(static_cast<DataInterfaces::OwnRowsListener*>(this));
}

bool ServiceManager::canTrigger(int64_t deviceId) const
{
    return triggerClassHandler_.fireSensors().contains(deviceId);
}

void ServiceManager::onReadOwnRows()
{
    fireAlarm_.load();
}

ServiceValue* ServiceManager::findService(Message* request)
{
    if (!request) return nullptr;
    // Kept as a local because the string view below points into it.
    const Json::Value id = request->id();
    // Any other JSON type names no service.
    if (id.isString() && HL::jsonStringView(id) == fireAlarm_.name()) return &fireAlarm_;
    HL::respondIfFailed(false, request, "service not found");
    return nullptr;
}

bool ServiceManager::handleSet(Message* request)
{
    ServiceValue* service = findService(request);
    // A service is found only for a non-null request, so the dereference is covered by the check
    // before it.
    return service && service->handleSet(request->param(), request);
}

bool ServiceManager::handleEdit(Message* request)
{
    ServiceValue* service = findService(request);
    return service && service->handleEdit(request->param(), request);
}

void ServiceManager::toJson(Json::Value& out) const
{
    // Replaces whatever the caller had in out.
    out = Json::Value(Json::objectValue);
    fireAlarm_.toJson(out[fireAlarm_.name().toString()]);
}
