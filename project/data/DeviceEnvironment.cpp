/*
 * Connects devices to the running process: each request is forwarded to a member of the global
 * service object, to the driver factory or to the room passed in. The class keeps no state and
 * asks service() anew on each call, so creating the instance touches none of the services. Callers
 * reach it only through process(), as the abstract interface.
 */
#include "data/DeviceEnvironment.h"

#include "data/DataInterfaces.h"
#include "data/datastorage.h"
#include "data/room.h"
#include "driver/DriverFactory.h"
#include "message/MessageTranceiver.h"
#include "service/service.h"

namespace {

class ProcessEnvironment final : public DeviceEnvironment {
public:
    DriverFactory& drivers() override { return DriverFactory::process(); }

    CallbackService& callbacks() override { return service().callbackService; }

    // This, showReport and dropRetries all go to the same retryService; the last passes a bare id,
    // so it needs no Device object.
    void expectReport(Device& device, RetryValue value) override { service().retryService.expect(device, value); }

    void showReport(Device& device, Property property) override
    {
        service().retryService.onDeviceReport(device, property);
    }

    void dropRetries(int64_t deviceId) override { service().retryService.removeDevice(deviceId); }

    void broadcast(Notify& notify) override { service().messageTranceiver.broadcast(notify); }

    const Hub::SiteIdentity& siteIdentity() override { return service().hubService; }

    std::string currentHouseMode() override { return service().dataStorage.getCurrentMode(); }

    void tellDeviceEdited(const Device& device) override
    {
        service().dataStorage.deviceEditListeners().notify(&DataInterfaces::DeviceEditListener::onDeviceEdit, device);
    }

    void publishSirenState(Device& device, bool on, HL::SirenMode mode) override
    {
        // The mode leaves as a signed 8-bit number, so only enum values up to 127 arrive
        // unchanged.
        service().eventHub.publishSirenState(device, on, static_cast<int8_t>(mode));
    }

    void publishAlarm(Device& device, const VeskAlarmEventView& event) override
    {
        service().eventHub.publishAlarm(device, event);
    }

    // A device whose driver drives the radio itself has an EnOcean thing of its own.
    std::shared_ptr<Thing> addOwnThing(Device& device, bool notify) override
    {
        return service().dataStorage.addEnOceanThing(device, notify);
    }

    void removeOwnThing(Device& device) override { service().dataStorage.removeEnOceanThing(device); }

    void roomAddDevice(Room& room, Device& device) override { room.addDevice(device); }

    void roomRemoveDevice(Room& room, Device& device) override { room.removeDevice(device); }

    void roomSensorChanged(Room& room, RoomSensorKind sensor, Device& device, bool membershipChanged) override
    {
        room.sensorChanged(sensor, &device, membershipChanged);
    }

    // Nothing here closes the scope by itself: the caller has to pair this with roomBatchEnd, also
    // on paths that leave early.
    void roomBatchBegin(Room& room) override { room.beginChanges(); }

    void roomBatchEnd(Room& room) override { room.endChanges(); }

    void motionLightDeviceInRoom(Room& room, Device& device, bool enter) override
    {
        room.motionLight().deviceInRoom(device, enter);
    }
};

} // namespace

DeviceEnvironment& DeviceEnvironment::process()
{
    // Constructed once, on the first call, even when threads race for it, and kept until the
    // process exits. The base class has a protected destructor, so no caller can delete it through
    // the reference.
    static ProcessEnvironment environment;
    return environment;
}
