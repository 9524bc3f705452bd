#pragma once

#include <cstdint>
#include <string>
#include <memory>

#include "callback/CallbackPromise.h"
#include "data/rooms/RoomSensorKind.h"
#include "driver/CommandResult.h"
#include "enums/SirenMode.h"
#include "property/Property.h"
#include "service/RetryValue.h"
#include "util/Function.h"
#include "util/StringView.h"

namespace Hub {
class SiteIdentity;
}

namespace EnOcean {
class BaseAddressHandler;
class BaseOffsetOrganizer;
}

class CallbackService;
class Device;
class DriverFactory;
class EventHub;
class Notify;
class PacketHandler;
class Room;
class TelegramSender;
class Thing;
class VeskAlarmEventView;
struct VeskCommand;

// Everything a device and its driver ask of the rest of the process, in one place: the
// drivers of its model, the per-pass hooks its driver uses, the radio, the bus, the retry
// service, the app clients, the data store, the event hub and the room's sensor sets. The
// data store hands one to every device it makes; the process's own is built by the container
// from references to its services.
class DeviceEnvironment {
public:
    using CommandHook = HL::Function<void(const VeskCommand&, HL::StringView payload)>;

    virtual DriverFactory& drivers() = 0;
    // The per-pass hooks of the main loop.
    virtual CallbackService& callbacks() = 0;
    // The events other parts of the process follow (button presses, alarms, sirens).
    virtual EventHub& eventHub() = 0;

    // The radio: the telegrams received through the hub's gateway, the telegrams sent, the
    // module's base ID and the sender offsets handed out to devices.
    virtual PacketHandler& packetHandler() = 0;
    virtual TelegramSender& telegramSender() = 0;
    virtual EnOcean::BaseAddressHandler& baseAddressHandler() = 0;
    virtual EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer() = 0;

    // The bus: a finished event text on its topic (true once queued), and the commands to the
    // services of one address.
    virtual bool publishText(HL::TemporaryStringView topic, std::string text) = 0;
    // An event of the process's own, of a type that outlives the call: the bus hands it back,
    // and that echo is then known without a scan of its text.
    virtual bool publishEvent(HL::TemporaryStringView topic, std::string text, std::string_view type)
    {
        static_cast<void>(type);
        return publishText(topic, std::move(text));
    }
    [[nodiscard]] virtual CallbackPromise addCommandHook(HL::TemporaryStringView address, CommandHook hook) = 0;

    // A command for the value went to the device, or waits for its link (`result.awaitsLink()`).
    virtual void expectReport(Device& device, RetryValue value, CommandResult result) = 0;
    // Every property a driver reports, before the device records it.
    virtual void showReport(Device& device, Property property) = 0;
    virtual void dropRetries(int64_t deviceId) = 0;

    virtual void broadcast(Notify& notify) = 0;
    // The hub's SDU transmission number and site type, for the numbers of areas and devices.
    virtual const Hub::SiteIdentity& siteIdentity() = 0;
    virtual std::string currentHouseMode() = 0;
    virtual void tellDeviceEdited(const Device& device) = 0;
    virtual void publishSirenState(Device& device, bool on, HL::SirenMode mode) = 0;
    virtual void publishAlarm(Device& device, const VeskAlarmEventView& event) = 0;

    // The thing of a device that drives the radio itself (id: minus the device id).
    virtual std::shared_ptr<Thing> addOwnThing(Device& device, bool notify) = 0;
    virtual void removeOwnThing(Device& device) = 0;

    // The room's aggregators, sensor sets and motion light.
    virtual void roomAddDevice(Room& room, Device& device) = 0;
    virtual void roomRemoveDevice(Room& room, Device& device) = 0;
    virtual void roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device, bool membershipChanged) = 0;
    // A notification scope that spans calls: the device model opens it before its room
    // updates and closes it after them.
    virtual void roomBatchBegin(Room& room) = 0;
    virtual void roomBatchEnd(Room& room) = 0;
    virtual void motionLightDeviceInRoom(Room& room, Device& device, bool enter) = 0;

protected:
    ~DeviceEnvironment() = default;
};
