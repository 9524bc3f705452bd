#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <json/value.h>

#include "data/rooms/RoomActionPlan.h"

class Device;
class Message;

// What a plan's run could not do: the id of the device of every command that failed, in
// the order of the failures, repeated when a device failed twice.
struct RunResult {
    std::vector<int64_t> failedDevices;
};

// The device commands of one macro run or heating pre-start, gathered before any is sent.
// The run sends them in a fixed order: devices without a problem flag before the others,
// and within each group the commands that change a device's state before those that only
// repeat it. Building a plan sends, refuses and reports nothing. Main thread only; a plan
// lives for one run and is neither copied nor shared.
class TriggerPlan final : public RoomActionPlan {
public:
    TriggerPlan();
    ~TriggerPlan();
    TriggerPlan(const TriggerPlan&) = delete;
    TriggerPlan& operator=(const TriggerPlan&) = delete;

    // A device entry of a macro: its "power" ("on" or "off" exactly) and its "dimValue" (an
    // integral number in the 32-bit range) become commands of their own; a member that is
    // neither is dropped. What remains, when not empty, goes to the device's set operation.
    void addAction(const std::shared_ptr<Device>& device, Json::Value action);
    // A room's heating decisions.
    void addPower(const std::shared_ptr<Device>& device, bool on) override;
    void addTargetTemperature(const std::shared_ptr<Device>& device, double target) override;

    // Sends every command once, in plan order; the plan itself stays unchanged. The request
    // reaches the device's set operation only, for the remaining settings of an action.
    RunResult run(Message* request) const;

    // Whether an add operation was ever called; a plan without one touches nothing.
    bool isStarted() const { return impl_ != nullptr; }

    struct Impl;

private:
    Impl& impl();

    std::unique_ptr<Impl> impl_;
};
