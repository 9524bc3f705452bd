#include "driver/DriverFactory.h"

#include "driver/EnOceanDriverFactory.h"
#include "vesk/VeskDriver.h"

namespace {

constexpr const char* veskModel = "vesk";

} // namespace

// Another model is an EnOcean model, unless a test put its own local factory in place.
std::shared_ptr<Driver> ModelDriverFactory::create(const std::string& model, Device& device,
                                                   const std::shared_ptr<StoredProperties>& storedProperties,
                                                   bool isNew)
{
    if (model == veskModel) return VeskDriver::create(device, storedProperties, isNew, vesk_);
    if (local_) return local_->create(model, device, storedProperties, isNew);
    return EnOcean::createDriver(model, device, storedProperties);
}
