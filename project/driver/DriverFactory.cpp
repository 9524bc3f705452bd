#include "driver/DriverFactory.h"

#include "driver/EnOceanDriverFactory.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskDriverEnvironment.h"

namespace {

constexpr const char* veskModel = "vesk";

LocalDriverFactory* localFactory = nullptr;

class ProcessFactory final : public DriverFactory {
public:
    std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool isNew) override
    {
        return createDriver(model, device, storedProperties, isNew);
    }
};

} // namespace

DriverFactory& DriverFactory::process()
{
    static ProcessFactory factory;
    return factory;
}

void useLocalDriverFactory(LocalDriverFactory* factory)
{
    localFactory = factory;
}

// Another model is an EnOcean model, unless a test put its own local factory in place.
std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool isNew)
{
    if (model == veskModel)
        return VeskDriver::create(device, storedProperties, isNew, VeskDriverEnvironment::process());
    if (localFactory) return localFactory->create(model, device, storedProperties, isNew);
    return EnOcean::createDriver(model, device, storedProperties);
}
