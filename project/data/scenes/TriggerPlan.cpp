#include "data/scenes/TriggerPlan.h"

#include <cmath>
#include <optional>
#include <utility>

#include "data/device.h"
#include "util/Json.h"

namespace {

// A command with its wanted value, and what the device looked like when it was planned.
template <typename Value>
struct ParsedAction {
    std::shared_ptr<Device> device;
    Value value;
    bool inState;
    bool problemFree;

    bool matches(bool wantInState, bool wantProblemFree) const
    {
        return inState == wantInState && problemFree == wantProblemFree;
    }
};

// The settings of an action that are neither its switching nor its dimming.
struct RawAction {
    std::shared_ptr<Device> device;
    Json::Value settings;
    bool problemFree;
};

bool isProblemFree(const Device& device)
{
    return device.problemFlags() == 0;
}

bool isInState(const Device& device, bool on)
{
    bool current = false;
    return device.power(current) && current == on;
}

bool isInState(const Device& device, int level)
{
    int current = 0;
    return device.dimValue(current) && current == level;
}

// A thermostat counts as there when its setpoint is within a tenth of a degree.
bool isInState(const Device& device, double setpoint)
{
    double current = 0;
    return device.targetTemperature(current) && std::fabs(current - setpoint) < 0.1;
}

template <typename Value>
void appendParsed(std::vector<ParsedAction<Value>>& list, std::shared_ptr<Device> device, Value value)
{
    const bool inState = isInState(*device, value);
    const bool problemFree = isProblemFree(*device);
    list.push_back({std::move(device), value, inState, problemFree});
}

// Removes the member from the action and gives its value; null when there was none.
Json::Value take(Json::Value& action, const char* name)
{
    Json::Value taken;
    if (action.isObject()) action.removeMember(name, &taken);
    return taken;
}

std::optional<bool> powerState(const Json::Value& value)
{
    if (!value.isString()) return std::nullopt;
    const HL::StringView text = HL::jsonStringView(value);
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// 40 and 40.0 are levels; 40.5, "40", true and numbers outside 32 bits are not.
std::optional<int> dimLevel(const Json::Value& value)
{
    if (!value.isInt()) return std::nullopt;
    return value.asInt();
}

struct FailState {
    std::vector<int64_t> failedDevices;

    void recordFailure(const Device& device) { failedDevices.push_back(device.id()); }
};

} // namespace

struct TriggerPlan::Impl {
    std::vector<ParsedAction<bool>> powerActions;
    std::vector<ParsedAction<bool>> heatingPowerActions;
    std::vector<ParsedAction<double>> targetTemperatureActions;
    std::vector<ParsedAction<int>> dimActions;
    std::vector<RawAction> rawActions;
};

namespace {

using Impl = TriggerPlan::Impl;

// One pass over a list: the records of the pass's group and state, in order of addition.
template <typename Value, typename Command>
void runParsed(const std::vector<ParsedAction<Value>>& list, Command command, bool inState, bool problemFree,
               FailState& fails)
{
    for (const ParsedAction<Value>& action : list) {
        if (!action.matches(inState, problemFree)) continue;
        if (!((*action.device).*command)(action.value)) fails.recordFailure(*action.device);
    }
}

void runRaw(const std::vector<RawAction>& list, bool problemFree, Message* request, FailState& fails)
{
    for (const RawAction& action : list) {
        if (action.problemFree != problemFree) continue;
        if (!action.device->set(action.settings, request)) fails.recordFailure(*action.device);
    }
}

// The nine passes of one group: first what changes a device's state, then what repeats it,
// with the remaining settings between the repeated dimming and the repeated heating.
void runPhases(const Impl& impl, FailState& fails, bool problemFree, Message* request)
{
    runParsed(impl.powerActions, &Device::setPower, false, problemFree, fails);
    runParsed(impl.dimActions, &Device::dim, false, problemFree, fails);
    runParsed(impl.heatingPowerActions, &Device::setPower, false, problemFree, fails);
    runParsed(impl.targetTemperatureActions, &Device::setTargetTemperature, false, problemFree, fails);
    runParsed(impl.powerActions, &Device::setPower, true, problemFree, fails);
    runParsed(impl.dimActions, &Device::dim, true, problemFree, fails);
    runRaw(impl.rawActions, problemFree, request, fails);
    runParsed(impl.heatingPowerActions, &Device::setPower, true, problemFree, fails);
    runParsed(impl.targetTemperatureActions, &Device::setTargetTemperature, true, problemFree, fails);
}

} // namespace

TriggerPlan::TriggerPlan() = default;

TriggerPlan::~TriggerPlan() = default;

TriggerPlan::Impl& TriggerPlan::impl()
{
    if (!impl_) impl_ = std::make_unique<Impl>();
    return *impl_;
}

void TriggerPlan::addAction(const std::shared_ptr<Device>& device, Json::Value action)
{
    Impl& lists = impl();
    const std::optional<bool> power = powerState(take(action, "power"));
    if (power && device) appendParsed(lists.powerActions, device, *power);
    const std::optional<int> level = dimLevel(take(action, "dimValue"));
    if (level && device) appendParsed(lists.dimActions, device, *level);
    if (action.isObject() && !action.empty() && device)
        lists.rawActions.push_back({device, std::move(action), isProblemFree(*device)});
}

void TriggerPlan::addPower(const std::shared_ptr<Device>& device, bool on)
{
    Impl& lists = impl();
    if (device) appendParsed(lists.heatingPowerActions, device, on);
}

void TriggerPlan::addTargetTemperature(const std::shared_ptr<Device>& device, double target)
{
    Impl& lists = impl();
    if (device) appendParsed(lists.targetTemperatureActions, device, target);
}

RunResult TriggerPlan::run(Message* request) const
{
    FailState fails;
    if (impl_) {
        runPhases(*impl_, fails, true, request);
        runPhases(*impl_, fails, false, request);
    }
    return RunResult{std::move(fails.failedDevices)};
}
