#include "data/DeviceStates.h"

DeviceStates::DeviceStates(Device&, std::shared_ptr<Database>) {}

void DeviceStates::clear(const HL::PropertySet&) {}
