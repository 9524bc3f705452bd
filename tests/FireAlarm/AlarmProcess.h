#pragma once

#include <memory>

#include "hub/Site.h"
#include "hub/TransNr.h"
#include "message/MessageTranceiver.h"
#include "service/TranceiverNotifier.h"
#include "triggers/ServiceManager.h"
#include "vesk/VeskHandler.h"

class CallbackService;
class DataStorage;
class EventHub;

// The services the fire alarm lives among, built over a store as the service container
// builds them, the service manager last; its notifications go to the given notifier, or to
// the app endpoint. The endpoint binds the app's port, and with MQTT_URL "none://" the bus
// endpoint never connects.
struct AlarmProcess {
    AlarmProcess(DataStorage& storage, CallbackService& callbacks, EventHub& eventHub,
                 ServiceNotifier* notifier = nullptr)
        : veskHandler(storage, eventHub), tranceiver(veskHandler), tranceiverNotifier(tranceiver),
          transNr(storage, tranceiver), site(storage, transNr, tranceiver),
          manager(storage, notifier ? *notifier : tranceiverNotifier, callbacks, eventHub, veskHandler, site)
    {
    }

    VeskHandler veskHandler;
    MessageTranceiver tranceiver;
    TranceiverNotifier tranceiverNotifier;
    Hub::TransNr transNr;
    Hub::Site site;
    ServiceManager manager;
};
