#pragma once

#include <memory>
#include <string>

class Device;
struct Driver;
class StoredProperties;

// The driver a device's model chooses: the Vesk driver for "vesk", otherwise the
// EnOcean driver of that model; none for a model without a driver.
std::shared_ptr<Driver> createDriver(const std::string& model, Device& device,
                                     const std::shared_ptr<StoredProperties>& storedProperties, bool isNew);
