// Things that adapters include and exclude: entered into the model and announced, or deleted
// with their devices.
#include "data/datastorage.h"

#include "data/device.h"
#include "request/Notify.h"
#include "thing/VeskThing.h"

// Enters the thing before its devices, each published first, then put in the maps, then told to
// the add listeners, who can thus already look it up. A report that yields no thing returns null
// and leaves the maps untouched.
std::shared_ptr<Thing> DataStorage::addVeskThing(const AddDeviceRequest& add, HL::TemporaryStringView topic,
                                                 HL::TemporaryStringView report)
{
    VeskThing::AddResult result = VeskThing::fromInclusionReport(*deviceEnvironment_, database_, add, topic, report);
    if (!result.thing) return nullptr;
    const std::shared_ptr<Thing>& thing = result.thing;
    const std::vector<DataInterfaces::AddListener*> thingListeners = addListeners_.snapshot();
    publishThingAdded(*thing);
    thingsByAddress_[thing->address()] = thing;
    things_[thing->id()] = thing;
    notifyAddListeners(thingListeners, Component::thing, thing->id());

    // A fresh snapshot, so that a listener registered while the thing was announced still hears of
    // its devices.
    const std::vector<DataInterfaces::AddListener*> deviceListeners = addListeners_.snapshot();
    for (const std::shared_ptr<Device>& device : result.devices) {
        if (!device) continue;
        publishDeviceAdded(*device);
        devices_[device->id()] = device;
        notifyAddListeners(deviceListeners, Component::device, device->id());
    }
    return thing;
}

bool DataStorage::removeThing(const std::shared_ptr<Thing>& thing)
{
    // Comparing the pointers, not just the ids, rejects a thing already removed or replaced under
    // the same id.
    if (!database_ || !thing || getThing(thing->id()) != thing) return false;
    const std::vector<Device*> devices = thing->devices();
    const auto preDeleteListeners = preDeleteListeners_.snapshot();
    // Runs while the devices and the thing are still in the maps, so listeners can look them up.
    // If the database deletion below fails, they have been told although the model stays as it
    // was.
    for (const Device* device : devices)
        preDeleteListeners_.notify(preDeleteListeners, &DataInterfaces::PreDeleteListener::onPreDelete,
                                   Component::device, device->id());
    notifyThingPreDelete(thing->id());
    if (!thing->deleteWithDevices(*database_)) return false;

    const auto deleteListeners = deleteListeners_.snapshot();
    for (const Device* device : devices) {
        // Copied because the publish and the listeners need the id after the erase.
        const int64_t id = device->id();
        devices_.erase(id); // may destroy the device
        publishDeleted(Component::device, id);
        deleteListeners_.notify(deleteListeners, &DataInterfaces::DeleteListener::onDelete, Component::device, id);
    }
    thingsByAddress_.erase(thing->address());
    things_.erase(thing->id());
    notifyThingDeleted(thing->id());
    publishThingDeleted(thing->id());
    return true;
}
