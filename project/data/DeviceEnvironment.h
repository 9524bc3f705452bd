#pragma once

#include <cstdint>
#include <string>
#include <memory>

#include "data/RoomSensorKind.h"
#include "enums/SirenMode.h"
#include "property/Property.h"
#include "service/RetryValue.h"

namespace Hub {
class SiteIdentity;
}

class CallbackService;
class Device;
class DriverFactory;
class Notify;
class Room;
class Thing;
class VeskAlarmEventView;

// Everything a device asks of the rest of the process, in one place: the drivers of its
// model, the per-pass hooks its driver uses, the retry service, the app clients, the data
// store, the event hub and the room's sensor sets. The data store hands one to every device
// it makes; the process's own is process().
class DeviceEnvironment {
public:
    virtual DriverFactory& drivers() = 0;
    // The per-pass hooks of the main loop.
    virtual CallbackService& callbacks() = 0;

    virtual void expectReport(Device& device, RetryValue value) = 0;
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

    // The process's services.
    static DeviceEnvironment& process();

protected:
    ~DeviceEnvironment() = default;
};
