#include "driver/DriverFactory.h"

#include "driver/Driver.h"

// The Vesk and EnOcean driver families plug in here as they arrive; until then no model
// has a driver, and its device answers "Device model not implemented".
std::shared_ptr<Driver> createDriver(const std::string&, Device&, const std::shared_ptr<StoredProperties>&, bool)
{
    return nullptr;
}
