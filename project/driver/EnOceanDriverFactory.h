#pragma once

#include "util/StringView.h"

#include <memory>

class Device;
struct Driver;
class StoredProperties;

namespace EnOcean {

// The driver of a supported EnOcean model name (see parseModel), not yet started; none for
// any other name.
std::shared_ptr<::Driver> createDriver(HL::TemporaryStringView model, Device& device,
                                       std::shared_ptr<StoredProperties> properties);

} // namespace EnOcean
