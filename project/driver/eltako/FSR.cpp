#include "driver/eltako/FSR.h"

namespace {

// On the air both send 0x50 in the first teach-in phase and 0x70 in the second.
constexpr Eltako::SwitchBytes fsr14{0x50, 0x70, true, 0x70, false, 0x50, false};
constexpr Eltako::SwitchBytes fsr61{0x70, 0x50, false, 0x50, true, 0x70, true};

} // namespace

ELTAKO_FSR14::ELTAKO_FSR14(Device& device, std::shared_ptr<StoredProperties> properties, bool metered)
    : SwitchActuator(device, std::move(properties), metered, fsr14)
{
}

ELTAKO_FSR61::ELTAKO_FSR61(Device& device, std::shared_ptr<StoredProperties> properties, bool metered)
    : SwitchActuator(device, std::move(properties), metered, fsr61)
{
}
