#pragma once

#include <memory>

class Device;

// The device actions of a macro run or a heating pre-start, collected while the run applies
// its room entries and carried out when all are applied. While a room holds a plan, its
// heating hands its commands to the plan instead of sending them.
class RoomActionPlan {
public:
    virtual void addPower(const std::shared_ptr<Device>& device, bool on) = 0;
    virtual void addTargetTemperature(const std::shared_ptr<Device>& device, double temperature) = 0;

protected:
    ~RoomActionPlan() = default;
};
