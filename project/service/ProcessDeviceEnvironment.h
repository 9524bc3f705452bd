/*
 * Gives devices one object through which they reach the rest of the process, so that device code
 * depends on the abstract DeviceEnvironment and not on the container. Requests come in two forms:
 * the inline getters hand out a service itself, while the other methods carry out one task and
 * keep the service behind it out of sight. The getters need no more than a declared class, as they
 * only pass a reference on; the tasks call into the services and so are defined in the .cpp, where
 * the full types are known.
 */
#pragma once

#include "data/device/DeviceEnvironment.h"

namespace EnOcean {
class BaseAddressHandler;
class BaseOffsetOrganizer;
}

class CallbackService;
class DataStorage;
class DriverFactory;
class EventHub;
class HubService;
class MessageTranceiver;
class PacketHandler;
class RetryService;
class TelegramSender;
class VeskHandler;

// The process's device environment: each request goes to the container's service that
// answers it. It only keeps references, so the container may build it before the services
// it names, as long as no device exists before them.
class ProcessDeviceEnvironment final : public DeviceEnvironment {
public:
    // Every member is a reference, so each must be bound when the struct is made and none can be
    // pointed elsewhere later. Filled by position, the values must follow this order.
    struct Services {
        DriverFactory& drivers;
        CallbackService& callbacks;
        EventHub& eventHub;
        DataStorage& dataStorage;
        VeskHandler& veskHandler;
        MessageTranceiver& messageTranceiver;
        HubService& hubService;
        PacketHandler& packetHandler;
        TelegramSender& telegramSender;
        EnOcean::BaseAddressHandler& baseAddressHandler;
        EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer;
        RetryService& retryService;
    };

    // Copying the struct copies the bindings, not the services, and calls none of them, which is
    // what lets this run before they are built.
    explicit ProcessDeviceEnvironment(Services services) : services_(services) {}

    DriverFactory& drivers() override { return services_.drivers; }
    CallbackService& callbacks() override { return services_.callbacks; }
    EventHub& eventHub() override { return services_.eventHub; }
    PacketHandler& packetHandler() override { return services_.packetHandler; }
    TelegramSender& telegramSender() override { return services_.telegramSender; }
    EnOcean::BaseAddressHandler& baseAddressHandler() override { return services_.baseAddressHandler; }
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer() override { return services_.baseOffsetOrganizer; }
    bool publishText(HL::TemporaryStringView topic, std::string text) override;
    bool publishEvent(HL::TemporaryStringView topic, std::string text, std::string_view type) override;
    CallbackPromise addCommandHook(HL::TemporaryStringView address, CommandHook hook) override;

    void expectReport(Device& device, RetryValue value, CommandResult result) override;
    void showReport(Device& device, Property property) override;
    // The id alone is enough: the retry service finds its entry by it, and an id without an entry
    // changes nothing.
    void dropRetries(int64_t deviceId) override;

    void broadcast(Notify& notify) override;
    const Hub::SiteIdentity& siteIdentity() override;
    std::string currentHouseMode() override;
    void tellDeviceEdited(const Device& device) override;
    void publishSirenState(Device& device, bool on, HL::SirenMode mode) override;
    void publishAlarm(Device& device, const VeskAlarmEventView& event) override;

    std::shared_ptr<Thing> addOwnThing(Device& device, bool notify) override;
    void removeOwnThing(Device& device) override;

    void roomAddDevice(Room& room, Device& device) override;
    void roomRemoveDevice(Room& room, Device& device) override;
    void roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device, bool membershipChanged) override;
    void roomBatchBegin(Room& room) override;
    void roomBatchEnd(Room& room) override;
    void motionLightDeviceInRoom(Room& room, Device& device, bool enter) override;

private:
    // Held by value, so the caller's struct may go away; the services themselves must outlive
    // every call made through here.
    Services services_;
};
