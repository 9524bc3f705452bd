/*
 * Turns the storage's device events into membership changes of the trigger classes. Added and
 * edited devices pass through classify, which works out the wanted classes from the device alone,
 * and then update, which compares them with the current membership and touches only the
 * differences. A deletion goes to update with no classes at all. A full load bypasses update: it
 * refills the member sets and sends one event per class instead of one per device.
 */
#include "triggers/TriggerClassHandler.h"

#include "data/datastorage.h"
#include "data/device.h"
#include "util/KeyedRows.h"
#include "util/StackVector.h"

namespace {

using Type = TriggerClass::Type;

struct SwitchClass {
    Functionality functionality;
    Type triggerClass;
};

// The class of a power switch, row i for functionality i.
constexpr SwitchClass switchClasses[] = {
    {Functionality::invalid, Type::none},
    {Functionality::none, Type::none},
    {Functionality::other, Type::none},
    {Functionality::lighting, Type::lights},
    {Functionality::heating, Type::heaters},
    {Functionality::security, Type::none},
    {Functionality::appliance, Type::appliances},
    {Functionality::shading, Type::none},
    {Functionality::input, Type::none},
    {Functionality::siren, Type::sirens},
    {Functionality::gasValve, Type::gasValves},
    {Functionality::waterValve, Type::waterValves},
};
// switchClass finds a row by its number alone, so a row out of order would sort switches into the
// wrong class; this stops the build instead.
static_assert(HL::rowsFollowKeys(switchClasses, [](const SwitchClass& row) { return row.functionality; },
                                 static_cast<std::size_t>(Functionality::count)));

Type switchClass(Functionality functionality)
{
    // The unsigned cast turns a negative value into a huge row, so one comparison keeps both ends
    // inside the table.
    const auto row = static_cast<std::size_t>(functionality);
    return row < std::size(switchClasses) ? switchClasses[row].triggerClass : Type::none;
}

// The class one capability of a learned device puts it into.
Type capabilityClass(Capability capability, Functionality functionality)
{
    switch (capability) {
    case Capability::siren: return Type::sirens;
    // A dimmer or color device counts only as a light: with functionality heating it joins no
    // class, whereas a power switch with heating joins the heaters.
    case Capability::dimmer:
    case Capability::color: return functionality == Functionality::lighting ? Type::lights : Type::none;
    case Capability::lockState: return Type::locks;
    case Capability::thermostatMode: return Type::heaters;
    case Capability::smoke:
    case Capability::fireAlarm: return Type::fireSensors;
    case Capability::powerSwitch: return switchClass(functionality);
    default: return Type::none;
    }
}

} // namespace

TriggerClassHandler::TriggerClassHandler(DataStorage& dataStorage) : dataStorage_(dataStorage)
{
    // The handler converts to four listener bases; each cast picks the one being registered.
    dataStorage_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::DeviceEditListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::AddListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
}

TriggerClassHandler::~TriggerClassHandler()
{
    dataStorage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::AddListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::DeviceEditListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
}

TriggerClass::Types TriggerClassHandler::classify(const Device& device)
{
    TriggerClass::Types classes;
    // The empty set makes update take a device that is no longer learned out of every class it was
    // in.
    if (!device.isLearned()) return classes;
    const Functionality functionality = device.functionality().value();
    // Capabilities add up: a device with both smoke and siren lands in fireSensors and sirens.
    // Those without a class insert none, which is erased at the end.
    for (Capability capability : device.capabilities()) classes.insert(capabilityClass(capability, functionality));
    return classes.erase(Type::none);
}

void TriggerClassHandler::update(int64_t deviceId, TriggerClass::Types classes)
{
    // Collecting first lets every leave go out before the joins. A switch edited from heating to
    // lighting leaves heaters, then joins lights, although lights comes first in all_. Eight slots
    // suffice, as all_ holds eight classes.
    HL::StackVector<TriggerClass*, 8> leave;
    HL::StackVector<TriggerClass*, 8> join;
    for (TriggerClass* triggerClass : all_) {
        const bool member = triggerClass->contains(deviceId);
        if (member == classes.contains(triggerClass->type())) continue;
        (member ? leave : join).push_back(triggerClass);
    }
    for (TriggerClass* triggerClass : leave) {
        // The set changes before its handlers run, so a subscriber that reads the class sees the
        // membership it is being told of.
        triggerClass->devices_.erase(deviceId);
        triggerClass->handlers_(ChangedEvent::removed, deviceId);
    }
    for (TriggerClass* triggerClass : join) {
        triggerClass->devices_.insert(deviceId);
        triggerClass->handlers_(ChangedEvent::added, deviceId);
    }
}

void TriggerClassHandler::onDataRead()
{
    for (TriggerClass* triggerClass : all_) triggerClass->devices_.clear();
    for (const auto& [id, device] : dataStorage_.devices()) {
        const TriggerClass::Types classes = classify(*device);
        for (TriggerClass* triggerClass : all_) {
            if (classes.contains(triggerClass->type())) triggerClass->devices_.insert(id);
        }
    }
    // Told only after all classes are refilled, so a subscriber of one class may read another and
    // find the new model there.
    for (TriggerClass* triggerClass : all_) triggerClass->handlers_(ChangedEvent::reloaded, 0);
}

void TriggerClassHandler::onAdd(Component component, int64_t id)
{
    if (component != Component::device) return;
    if (const std::shared_ptr<Device> device = dataStorage_.getDevice(id)) update(id, classify(*device));
}

void TriggerClassHandler::onDelete(Component component, int64_t id)
{
    // The id is enough here, so nothing depends on the device still being in the storage.
    if (component == Component::device) update(id, {});
}

void TriggerClassHandler::onDeviceEdit(const Device& device)
{
    update(device.id(), classify(device));
}
