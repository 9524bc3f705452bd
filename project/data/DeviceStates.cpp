#include "data/DeviceStates.h"

DeviceStates::DeviceStates(Device&, std::shared_ptr<Database>) {}

void DeviceStates::clear(const HL::PropertySet&) {}

// No reported values are recorded yet, so no active alarm is ever there to clear.
void DeviceStates::markCleared(VeskHandler&, const VeskService&, HL::TemporaryStringView, const VeskCommand*) {}
