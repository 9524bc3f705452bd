#pragma once

#include "driver/eltako/SwitchActuator.h"

// The relay switch actuator "FSR14": switched on by 0x50, off by 0x70; recorded off after its teach-in.
class ELTAKO_FSR14 final : public Eltako::SwitchActuator {
public:
    ELTAKO_FSR14(Device& device, std::shared_ptr<StoredProperties> properties, bool metered);
};

// The relay switch actuators "FSR61" and, metered, "FSR61VA": switched on by 0x70, off by
// 0x50; recorded on after their teach-in.
class ELTAKO_FSR61 final : public Eltako::SwitchActuator {
public:
    ELTAKO_FSR61(Device& device, std::shared_ptr<StoredProperties> properties, bool metered);
};
