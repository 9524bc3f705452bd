#pragma once

#include "callback/CallbackService.h"
#include "data/datastorage.h"
#include "driver/DriverFactory.h"
#include "enocean/BaseAddressHandler.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/Gateway.h"
#include "enocean/PacketHandler.h"
#include "enocean/TelegramSender.h"
#include "eventhub/EventHub.h"
#include "message/MessageHandler.h"
#include "message/MessageTranceiver.h"
#include "service/ConfigService.h"
#include "service/HubService.h"
#include "service/LearnHandler.h"
#include "service/ModeSwitchService.h"
#include "service/ProcessDeviceEnvironment.h"
#include "service/RetryService.h"
#include "service/RoomServices.h"
#include "service/TimerService.h"
#include "service/TranceiverNotifier.h"
#include "triggers/ServiceManager.h"
#include "vesk/VeskDeviceProxy.h"
#include "vesk/VeskDriverEnvironment.h"
#include "vesk/VeskHandler.h"

// Every long-lived service of the process, held by value. The members are built in
// declaration order, each from references to members declared before it, and destroyed in
// reverse order, so every reference a member keeps stays valid for its whole life. Three
// members also keep references to members declared after them, and say so beside them: the
// two environments of devices and drivers, and messageHandler. None of them uses such a
// reference while the container is being built. A member's constructor never calls service():
// the container is not finished then.
struct Service {
    // What devices and drivers reach of the process; declared first, it outlives every device
    // and driver of the store. The two environments keep references to services declared after
    // them (deviceEnvironment also to driverFactory, before it), and use none before a device
    // exists; driverFactory keeps only veskDriverEnvironment, declared before it.
    BusVeskDriverEnvironment veskDriverEnvironment{veskHandler, veskDeviceProxy};
    ModelDriverFactory driverFactory{veskDriverEnvironment};
    ProcessDeviceEnvironment deviceEnvironment{{driverFactory, callbackService, eventHub, dataStorage, veskHandler,
                                                messageTranceiver, hubService, packetHandler, telegramSender,
                                                baseAddressHandler, baseOffsetOrganizer, retryService}};

    CallbackService callbackService;
    EventHub eventHub;
    DataStorage dataStorage{eventHub, &callbackService, &deviceEnvironment};
    VeskHandler veskHandler{dataStorage, eventHub};
    MessageTranceiver messageTranceiver{veskHandler};
    VeskDeviceProxy veskDeviceProxy{dataStorage, messageTranceiver, veskHandler};
    HubService hubService{callbackService, dataStorage, veskHandler, messageTranceiver};
    TranceiverNotifier serviceNotifier{messageTranceiver};
    ServiceManager serviceManager{dataStorage, serviceNotifier, callbackService, eventHub, veskHandler,
                                  hubService.site()};
    LearnHandler learnHandler{dataStorage, veskHandler, messageTranceiver};
    Gateway gateway;
    EnOcean::BaseAddressHandler baseAddressHandler{dataStorage, gateway};
    EnOcean::BaseOffsetOrganizer baseOffsetOrganizer{dataStorage, baseAddressHandler};
    TelegramSender telegramSender{gateway, baseAddressHandler, baseOffsetOrganizer};
    PacketHandler packetHandler{gateway, baseAddressHandler};
    // Keeps configService and timerService, declared after it, and uses them only to answer a
    // request, which the main loop does once the container is built; it keeps its place in the
    // order of construction all the same.
    MessageHandler messageHandler{{messageTranceiver, dataStorage, hubService, serviceManager, learnHandler,
                                   configService, timerService, veskDeviceProxy}};
    ConfigService configService{dataStorage};
    RetryService retryService{callbackService, dataStorage, veskHandler, telegramSender};
    RoomServices roomServices{callbackService, eventHub,    dataStorage, veskHandler,
                              messageTranceiver, serviceManager, retryService, hubService, learnHandler};
    ModeSwitchService modeSwitchService{dataStorage, eventHub};
    SystemTimerContext timerContext{dataStorage, serviceManager};
    TimerService timerService{timerContext};
};

// The one container, built on the first call (which the process entry makes before any other
// thread exists) and destroyed at process exit, after the entry has returned.
Service& service();
