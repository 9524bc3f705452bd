#pragma once

#include <memory>
#include <string>

class Device;
struct Driver;
class StoredProperties;

// Makes the drivers of the models that learn by themselves: the hub's own radio devices.
class LocalDriverFactory {
public:
    virtual std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                           const std::shared_ptr<StoredProperties>& storedProperties, bool isNew) = 0;

protected:
    ~LocalDriverFactory() = default;
};

// The factory of the local models from now on; none (the default) is the EnOcean drivers'.
void useLocalDriverFactory(LocalDriverFactory* factory);

// The driver a device's model chooses: the Vesk driver for "vesk", otherwise the local
// factory's; none for a model without a driver.
std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool isNew);
