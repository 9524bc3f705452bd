#include "driver/DriverFactory.h"

#include "vesk/VeskDriver.h"
#include "vesk/VeskDriverEnvironment.h"

namespace {

constexpr const char* veskModel = "vesk";

} // namespace

// The EnOcean driver family plugs in here as it arrives; until then only the Vesk model has
// a driver, and another device answers "Device model not implemented".
std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool isNew)
{
    if (model == veskModel)
        return VeskDriver::create(device, storedProperties, isNew, VeskDriverEnvironment::process());
    return nullptr;
}
