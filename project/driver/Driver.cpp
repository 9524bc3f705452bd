#include "driver/Driver.h"

#include "data/device.h"

Driver::Driver(Device& device, std::shared_ptr<StoredProperties> storedProperties)
    : device(device), environment(device.environment()), storedProperties(std::move(storedProperties)),
      owner(&device)
{
}

// Releases the stored properties, then the self reference; stopping is the device's call.
Driver::~Driver() = default;

bool Driver::unlearn()
{
    return false;
}

bool driverHasCapability(const Driver& driver, Capability capability)
{
    return driver.capabilities().contains(capability);
}
