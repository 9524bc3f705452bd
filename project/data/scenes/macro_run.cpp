// Carrying a macro out: its room entries through the rooms, its device entries and the
// rooms' heating commands through one plan, and one report of what failed.
#include "data/scenes/macro.h"

#include <optional>
#include <vector>

#include "data/scenes/TriggerPlan.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "message/RequestErrorNotification.h"

namespace {

// What pre-heating makes of a room entry.
enum class PreheatStep { nothing, report, heat };

struct PreheatDecision {
    PreheatStep step;
    // Meaningful only with the heat step.
    double desired = 0;
};

constexpr double lowestHeatingTarget = 5.0;
constexpr double highestHeatingTarget = 50.0;

// Missing members mean there is nothing to do, while members of the wrong type or a target outside
// the limits are reported. Both limits are themselves accepted: 50 passes, 50.5 is reported.
PreheatDecision decidePreheat(const Room& room, const Json::Value& settings)
{
    if (!settings.isObject()) return {PreheatStep::report};
    if (!settings.isMember("heating")) return {PreheatStep::nothing};
    const Json::Value& heating = settings["heating"];
    if (!heating.isObject()) return {PreheatStep::report};
    if (!heating.isMember("desired")) return {PreheatStep::nothing};
    const Json::Value& desired = heating["desired"];
    if (!desired.isNumeric()) return {PreheatStep::report};
    const double target = desired.asDouble();
    if (target < lowestHeatingTarget || target > highestHeatingTarget) return {PreheatStep::report};
    const std::optional<double> temperature = room.temperature();
    // A target of 21 heats a room at 19.5 but not one at 21. A room without a known temperature is
    // heated.
    if (temperature && target <= *temperature) return {PreheatStep::nothing};
    return {PreheatStep::heat, target};
}

} // namespace

bool Macro::execute(Message* request, bool skipRooms)
{
    TriggerPlan plan;
    std::vector<int64_t> failedRooms;
    if (!skipRooms) {
        for (const auto& [roomId, settings] : roomEntries_) {
            const std::shared_ptr<Room> room = store_.getRoom(roomId);
            bool applied = false;
            if (room) {
                // Lives only for this block, so the room is tied to the plan just while its own
                // set call runs.
                TriggerPlanTransaction planned(*room, plan);
                applied = room->set(settings, request);
            }
            // A room that no longer exists and one that refuses its settings are reported alike,
            // and the loop goes on with the next.
            if (!applied) failedRooms.push_back(roomId);
        }
    }
    for (const auto& [deviceId, settings] : deviceEntries_) {
        const std::shared_ptr<Device> device = store_.getDevice(deviceId);
        // Devices that are gone or whose functionality is heating stay out of the plan and are not
        // added to the failures.
        if (!device || device->functionality().value() == Functionality::heating) continue;
        plan.addAction(device, settings);
    }
    // The plan runs once, after both loops have filled it.
    notifyRequestError(store_, plan.run(request), failedRooms, "apply action object", request);
    return true;
}

bool Macro::preheat()
{
    TriggerPlan plan;
    std::vector<int64_t> failedRooms;
    for (const auto& [roomId, settings] : roomEntries_) {
        const std::shared_ptr<Room> room = store_.getRoom(roomId);
        // A missing room becomes a report, so the code after the heat check can use the room
        // pointer without testing it.
        const PreheatDecision decision = room ? decidePreheat(*room, settings) : PreheatDecision{PreheatStep::report};
        if (decision.step == PreheatStep::report) failedRooms.push_back(roomId);
        if (decision.step != PreheatStep::heat) continue;
        TriggerPlanTransaction planned(*room, plan);
        room->setHeatingDesired(decision.desired);
    }
    notifyRequestError(store_, plan.run(nullptr), failedRooms, "preheat", nullptr);
    return true;
}
