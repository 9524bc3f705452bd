/*
 * Presents a single device as a thing whose id is the device's negated, so device 12 becomes thing
 * -12. Services are collected once, at construction, while name and room are read from the
 * attached device on every call.
 */
#include "thing/EnOceanThing.h"

#include "data/device.h"
#include "driver/Driver.h"
#include "enocean/Address.h"
#include "enocean/ServiceEntry.h"

namespace {

// "FFFFFFFF" for a device without a radio address.
std::string addressText(const Device& device)
{
    return EnOcean::Address::toString(device.address().value_or(0xFFFFFFFFu));
}

std::vector<VeskService> servicesOf(const Device& device)
{
    std::vector<VeskService> services;
    // A device without a driver gets an empty service list.
    if (const std::shared_ptr<Driver>& driver = device.driver()) {
        for (const ServiceEntry& entry : driver->thingServices()) services.push_back(VeskService::forEnOcean(entry, device));
    }
    return services;
}

} // namespace

EnOceanThing::EnOceanThing(Device& device, std::shared_ptr<Database> database)
    : Thing(-device.id(), "", ThingAddress("enocean", addressText(device)), {}, TimeStamp{}, TimeStamp{},
            std::move(database))
{
    setServices(servicesOf(device));
    attachDevice(&device);
}

HL::StringView EnOceanThing::name() const
{
    return devices().empty() ? HL::StringView() : devices().front()->name();
}

std::shared_ptr<Room> EnOceanThing::room() const
{
    // Null without an attached device, and also when the device's room no longer exists.
    return devices().empty() ? nullptr : devices().front()->room().lock();
}
