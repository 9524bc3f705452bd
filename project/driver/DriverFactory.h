#pragma once

#include <memory>
#include <string>

class Device;
struct Driver;
class StoredProperties;
class VeskDriverEnvironment;

// Makes the driver a device's model chooses; none for a model without a driver.
class DriverFactory {
public:
    virtual std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                           const std::shared_ptr<StoredProperties>& storedProperties, bool isNew) = 0;

protected:
    ~DriverFactory() = default;
};

// The factory of the models that learn by themselves (the hub's own radio devices).
using LocalDriverFactory = DriverFactory;

// The process's: the Vesk driver for "vesk", otherwise the local factory's; none for a model
// without a driver.
class ModelDriverFactory final : public DriverFactory {
public:
    explicit ModelDriverFactory(VeskDriverEnvironment& vesk) : vesk_(vesk) {}

    std::shared_ptr<Driver> create(const std::string& model, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool isNew) override;

    // The factory of the local models from now on; none (the default) is the EnOcean drivers'.
    void useLocal(LocalDriverFactory* factory) { local_ = factory; }

private:
    VeskDriverEnvironment& vesk_;
    LocalDriverFactory* local_ = nullptr;
};
