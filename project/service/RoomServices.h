#pragma once

#include "data/rooms/RoomEnvironment.h"

class ServiceManager;
class CallbackService;
class DataStorage;
class EventHub;
class HubService;
class LearnHandler;
class MessageTranceiver;
class RetryService;
class VeskHandler;

// What rooms and areas reach of the running process: the app clients and the bus, the
// data store's house mode, settings and room-edit listeners, the fire alarm, the retry
// service, deferred calls, the event hub, the learn state and the hub objects. It
// installs itself in the data store for its whole life.
class RoomServices final : public RoomEnvironment {
public:
    RoomServices(CallbackService& callbackService, EventHub& eventHub, DataStorage& dataStorage,
                 VeskHandler& veskHandler, MessageTranceiver& messageTranceiver, const ServiceManager& serviceManager,
                 RetryService& retryService, const HubService& hubService, const LearnHandler& learnHandler);
    ~RoomServices() override;
    RoomServices(const RoomServices&) = delete;
    RoomServices& operator=(const RoomServices&) = delete;

    void broadcast(Notify& notify) override;
    void publishRoomEvents(const Room& room, const RoomPropertySet& changed) override;
    void tellRoomEdited(const Room& room) override;
    std::string houseModeName() const override;
    HouseModeCode houseMode() const override;
    bool isFireAlarmActive() const override;
    std::string sduTransNr() const override;
    bool isSwitchingPending(const Device& device, bool wanted) override;
    bool expediteSwitching(const Device& device, bool wanted) override;
    CallbackService* callbacks() override { return &callbackService_; }
    EventHub* eventHub() override { return &eventHub_; }
    Json::Value learningJson() const override;
    void hubToJson(Json::Value& out) const override;

private:
    CallbackService& callbackService_;
    EventHub& eventHub_;
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
    MessageTranceiver& messageTranceiver_;
    const ServiceManager& serviceManager_;
    RetryService& retryService_;
    const HubService& hubService_;
    const LearnHandler& learnHandler_;
};
