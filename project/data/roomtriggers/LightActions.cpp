/*
 * Checks and carries out what a trigger does with the lights of a room. validate goes through the
 * actions and looks up each light, so an id that is not in the room is refused. switchOn and
 * switchOff go the other way, from the lights to their actions, so an action whose light has since
 * left the room has no effect. No state is kept between calls: the caller passes the actions and
 * the lights each time.
 */
#include "data/roomtriggers/LightActions.h"

#include "data/rooms/DeviceSet.h"
#include "data/device.h"
#include "request/RequestError.h"
#include "util/Format.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

using Lights = std::map<std::string, const Device*, std::less<>>;

// The table holds plain pointers into the set, so it must not outlive the set or a change to it.
Lights lightsById(const DeviceSet& lights)
{
    Lights table;
    for (const auto& light : lights) table.emplace(std::to_string(light->id()), light.get());
    return table;
}

// Null means that there is no action for this light, also when actions is no object at all; a
// stored null action comes back as a pointer to a null value instead.
const Json::Value* actionOf(const Json::Value& actions, const Device& light)
{
    if (!actions.isObject()) return nullptr;
    const std::string key = std::to_string(light.id());
    return actions.find(key.data(), key.data() + key.size());
}

// Returns false in every case, so a check can answer and fail in one return statement.
bool refuseLight(Message* request, const std::string& key, const std::string& text)
{
    HL::respondError(request, "light ", key, text);
    return false;
}

bool validateDim(const Json::Value& action, const Device& light, const std::string& key, bool dims, Message* request)
{
    const std::optional<LevelRange> range = light.dimmerRange();
    if (!range) return refuseLight(request, key, " has a dimValue, but is not dimmable.");
    const int level = action.asInt();
    // 0 is refused even where the dimmer's range contains it: with a range of 0 to 100, 1 passes
    // and 0 does not.
    if (level == 0 || !range->contains(level))
        return refuseLight(request, key, " has invalid dimValue=" + std::to_string(level) + ".");
    if (!dims) return refuseLight(request, key, " has dimValue, but this trigger does not dim lights.");
    return true;
}

bool validateAction(const Json::Value& action, const Device& light, const std::string& key, bool dims,
                    Message* request)
{
    if (action.isNull()) return true;
    if (action.isString()) {
        if (action.asString() != "on")
            return refuseLight(request, key, " has invalid action=" + HL::Text::quote(action.asString()) + ".");
        // When the trigger dims, "on" is left to lights without a dimmer.
        if (dims && light.hasCapability(Capability::dimmer))
            return refuseLight(request, key, " is dimmable and must have a dimValue for this trigger.");
        return true;
    }
    if (action.isInt() && !action.isBool()) return validateDim(action, light, key, dims, request);
    return refuseLight(request, key, " has invalid action.");
}

} // namespace

namespace LightActions {

bool validate(const Json::Value& actions, const DeviceSet& lights, bool dims, Message* request)
{
    if (!HL::respondIfFailed(actions.isObject(), request, "light actions must be an object")) return false;
    const Lights table = lightsById(lights);
    for (auto it = actions.begin(); it != actions.end(); ++it) {
        const std::string key = it.name();
        const auto light = table.find(key);
        if (light == table.end()) {
            HL::respondError(request, HL::Text::quote(key), " is not a light in the room");
            return false;
        }
        if (!validateAction(*it, *light->second, key, dims, request)) return false;
    }
    return true;
}

void switchOn(const Json::Value& actions, const DeviceSet& lights)
{
    for (const auto& light : lights) {
        const Json::Value* action = actionOf(actions, *light);
        if (!action) continue;
        if (action->isString() && action->asString() == "on") {
            light->setPower(true);
        } else if (action->isInt() && !action->isBool()) {
            const std::optional<LevelRange> range = light->dimmerRange();
            // std::clamp is undefined when the lower bound exceeds the upper one, so such a range
            // is skipped.
            if (!range || range->min > range->max) continue;
            // With a range of 10 to 100, a level of 5 becomes 10.
            const int level = std::clamp(action->asInt(), range->min, range->max);
            if (level != 0) light->dim(level);
        }
    }
}

void switchOff(const Json::Value& actions, const DeviceSet& lights)
{
    for (const auto& light : lights) {
        const Json::Value* action = actionOf(actions, *light);
        // It does not matter whether the action was "on" or a level.
        if (action && !action->isNull()) light->setPower(false);
    }
}

} // namespace LightActions
