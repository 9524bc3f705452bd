#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <json/value.h>

#include "enums/Component.h"
#include "request/Message.h"
#include "util/StringView.h"

class ConfigService;
class DataStorage;
class HouseMode;
class HubService;
class LearnHandler;
class MessageTranceiver;
class ServiceManager;
class TimerService;
class VeskDeviceProxy;

// What the requests reach of the process: the container hands its own services, which may
// still be under construction then; the handler uses them only once requests come in.
struct RequestServices {
    MessageTranceiver& messageTranceiver;
    DataStorage& dataStorage;
    HubService& hubService;
    ServiceManager& serviceManager;
    LearnHandler& learnHandler;
    ConfigService& configService;
    TimerService& timerService;
    VeskDeviceProxy& veskDeviceProxy;
};

// The main loop's request step: takes the queued app requests, logs and echoes each valid
// one, and routes it by command and component to the operation that answers it, which
// reaches the services it uses through the handler's RequestServices.
class MessageHandler {
public:
    // At most this many requests are handled in one pass of the main loop.
    static constexpr int requestsPerPass = 16;

    explicit MessageHandler(const RequestServices& services);
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    void processRequests();
    // Answers the edit request by its component.
    void edit(Message& request);

    // The house mode of the store that the request's "id" names; empty, with the request
    // answered "mode not found" unless it was answered before, when there is none.
    static std::shared_ptr<HouseMode> getMode(const DataStorage& store, Message& request);

    // Answers success with a null param when ok; returns ok.
    static bool respondOkIf(bool ok, Message& request);

    // The object the request's numeric "id" names; empty, with the request answered
    // "<component> not found" unless it was answered before, when there is none.
    template <typename Map>
    static typename Map::mapped_type getById(const Map& objects, Component kind, Message& request)
    {
        if (const std::optional<int64_t> id = requestedId(request.id())) {
            if (const auto found = objects.find(*id); found != objects.end())
                return found->second;
        }
        answerNotFound(kind, request);
        return {};
    }
    // The request's "id" when it is an integer that a signed 64-bit value holds.
    static std::optional<int64_t> requestedId(const Json::Value& id);

    // A route's operation; those of the learn handler take the request over.
    using Handler = void (MessageHandler::*)(std::unique_ptr<Message>& request);
    using EditHandler = void (MessageHandler::*)(Message& request);

    // The operations of the routes (the device's in MessageHandler_device.cpp).
    void getDevice(std::unique_ptr<Message>& request);
    // Add and delete of devices and things, lrn and unlrn: to the learn handler.
    void learn(std::unique_ptr<Message>& request);
    void setDevice(std::unique_ptr<Message>& request);
    void editDevice(Message& request);
    // Services (MessageHandler_service.cpp).
    void editService(Message& request);
    // Things (MessageHandler_thing.cpp).
    void getThing(std::unique_ptr<Message>& request);
    void setThing(std::unique_ptr<Message>& request);
    void editThing(Message& request);

    // --- the app's raw bus traffic (MessageHandler_vesk.cpp)
    void sendVesk(std::unique_ptr<Message>& request);

    // --- the services (MessageHandler_service.cpp)
    void getServices(std::unique_ptr<Message>& request);
    void getService(std::unique_ptr<Message>& request);
    void setService(std::unique_ptr<Message>& request);

    // --- the hub objects (MessageHandler_hub.cpp)
    void getHub(std::unique_ptr<Message>& request);
    void getHubObject(std::unique_ptr<Message>& request);
    void setHubObject(std::unique_ptr<Message>& request);
    void editHub(Message& request);

    // --- routes of the home data store (MessageHandler_store.cpp)
    void getComponents(std::unique_ptr<Message>& request);
    void getHouse(std::unique_ptr<Message>& request);
    void getStates(std::unique_ptr<Message>& request);
    void getRoom(std::unique_ptr<Message>& request);
    void setRoom(std::unique_ptr<Message>& request);
    void editRoom(Message& request);
    void getArea(std::unique_ptr<Message>& request);
    void setArea(std::unique_ptr<Message>& request);
    void editArea(Message& request);
    void addRoom(std::unique_ptr<Message>& request);
    void addArea(std::unique_ptr<Message>& request);
    void deleteRoom(std::unique_ptr<Message>& request);
    void deleteArea(std::unique_ptr<Message>& request);
    void exportConfig(std::unique_ptr<Message>& request);
    void factoryReset(std::unique_ptr<Message>& request);
    void restoreConfig(Message& request);
    // --- end home data store

    // --- scenes: shortcuts, house modes and timers (MessageHandler_scenes.cpp, MessageHandler_store.cpp)
    void getShortcut(std::unique_ptr<Message>& request);
    void setShortcut(std::unique_ptr<Message>& request);
    void addShortcut(std::unique_ptr<Message>& request);
    void deleteShortcut(std::unique_ptr<Message>& request);
    void editShortcut(Message& request);
    void getHouseMode(std::unique_ptr<Message>& request);
    void setHouseMode(std::unique_ptr<Message>& request);
    void editHouseMode(Message& request);
    void getTimer(std::unique_ptr<Message>& request);
    void addTimer(std::unique_ptr<Message>& request);
    void deleteTimer(std::unique_ptr<Message>& request);
    void editTimer(Message& request);
    // --- end scenes

private:
    void handle(std::unique_ptr<Message>& request);
    bool refusedWhileOutcomeUnknown(Message& request) const;
    bool refusedWhileDamaged(Message& request) const;
    void route(std::unique_ptr<Message>& request);
    static void answerFailure(Message* request, HL::TemporaryStringView what);
    static void answerNotFound(Component kind, Message& request);


    RequestServices services_;
    MessageTranceiver& messageTranceiver_;
};
