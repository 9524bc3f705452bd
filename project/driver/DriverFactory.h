#pragma once

#include <memory>
#include <string>

class Device;
struct Driver;
class StoredProperties;

// Makes the driver a device's model chooses; none for a model without a driver.
class DriverFactory {
public:
    virtual std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                           const std::shared_ptr<StoredProperties>& storedProperties, bool isNew) = 0;

    // The process's: createDriver below.
    static DriverFactory& process();

protected:
    ~DriverFactory() = default;
};

// The factory of the models that learn by themselves (the hub's own radio devices).
using LocalDriverFactory = DriverFactory;

// The factory of the local models from now on; none (the default) is the EnOcean drivers'.
void useLocalDriverFactory(LocalDriverFactory* factory);

// The driver a device's model chooses: the Vesk driver for "vesk", otherwise the local
// factory's; none for a model without a driver.
std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool isNew);
