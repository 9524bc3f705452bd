#pragma once

#include <json/value.h>

#include "FireAlarm/Service.h"
#include "data/store/DataInterfaces.h"
#include "triggers/TriggerClassHandler.h"
#include "vesk/VeskGatewayService.h"

class CallbackService;
class DataStorage;
class EventHub;
class HubService;
class Message;
class ServiceNotifier;
class ServiceValue;
class VeskHandler;

// The one way to the services with properties. It owns the trigger classes and then the
// fire alarm, loads the fire alarm at every load of the home model, finds it by name for the
// app's requests of the component "service", and tells timers and rooms whether the fire
// alarm is active.
//
// The service's stored values are read with the home's model, before anybody hears of the home
// (OwnRowsListener): a read the storage fails leaves the home told to nobody. The trigger
// classes' data-read listener comes before the fire alarm's in the object: the store calls them
// in address order, so at every load the classes are rebuilt before the alarm drops what it held.
class ServiceManager : public DataInterfaces::OwnRowsListener, public FireAlarmTestGate {
public:
    ServiceManager(DataStorage& dataStorage, ServiceNotifier& notifier, CallbackService& callbackService,
                   EventHub& eventHub, VeskHandler& veskHandler, const Hub::Site& site);
    ~ServiceManager() override;
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // "enabled" and the fire alarm's stored properties; a failed load is not reported.
    void onReadOwnRows() override;

    // The service whose name is the request's "id", exactly; none, with the request answered
    // "service not found" unless it was answered before, when no service has that name. A
    // null request gives none.
    ServiceValue* findService(Message* request);
    // The app's set and edit of the named service; false after their refusal was answered.
    bool handleSet(Message* request);
    bool handleEdit(Message* request);
    // {"fireAlarm": its JSON}
    void toJson(Json::Value& out) const;
    // The fire alarm is enabled and sounding, or waiting for a remote alarm to sound.
    bool isFireAlarmActive() const { return fireAlarm_.isActive(); }

    // The gates of the gateway's end-to-end test of a detector.
    bool isAlarmEnabled() const override { return fireAlarm_.enabled().get(); }
    bool isIgnored(int64_t deviceId) const override { return fireAlarm_.isIgnored(deviceId); }
    bool canTrigger(int64_t deviceId) const override;

    TriggerClassHandler& triggerClasses() { return triggerClassHandler_; }
    FireAlarm::Service& fireAlarm() { return fireAlarm_; }
    const FireAlarm::Service& fireAlarm() const { return fireAlarm_; }

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
    TriggerClassHandler triggerClassHandler_;
    FireAlarm::Service fireAlarm_;
};
