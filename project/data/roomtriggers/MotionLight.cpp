/*
 * Switches a room's lights by presence: a change to presence 1 switches them on, and a change to 0
 * notes the time and starts a wait that ends in switchOff. onAbsence arms, re-arms and drops the
 * timer, measuring from absentSince_, so a new time-out or house mode counts from the moment the
 * room became empty. switchedOff_ stops further arming within the same absence until presence
 * returns. Edits are validated as a whole before the first setting is stored, and a rollback
 * restores the settings in memory. The constructor leaves the light maps empty, so restoreDevices
 * has to fill them.
 */
#include "data/roomtriggers/MotionLight.h"

#include "callback/CallbackService.h"
#include "data/database/Transaction.h"
#include "data/device.h"
#include "data/room.h"
#include "data/roomtriggers/LightActions.h"
#include "eventhub/EventHub.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "util/Parse.h"
#include "util/Time.h"
#include "util/log.h"

#include <limits>
#include <string>

namespace {

constexpr HL::CStringLiteralView logTag = "MotionLight";
// Stands for an absence whose start was not seen, the state after construction; onAbsence then
// arms nothing.
constexpr int64_t unknownTime = std::numeric_limits<int64_t>::min();
// In milliseconds, so five minutes.
constexpr int64_t defaultTimeout = 300000;
constexpr int defaultDimLevel = 20;
constexpr int64_t nanosPerMilli = 1'000'000;

std::string key(HL::CStringView prefix, const char* member)
{
    return prefix.toString() + member;
}

// Empty text gives the default, while text that does not parse, such as the "null" applySetting
// writes, gives -1, which means never.
int64_t storedTimeout(StoredProperties& properties, HL::CStringView prefix)
{
    const std::string stored = properties.get(key(prefix, ".timeout"));
    if (stored.empty()) return defaultTimeout;
    int64_t timeout = -1;
    if (!HL::parseInt64(stored.c_str(), timeout)) return -1;
    return timeout;
}

// "off" and a level of 0 leave the light alone.
bool countsAsOff(const Json::Value& action)
{
    // The bool test keeps false from passing as level 0.
    return (action.isString() && action.asString() == "off") || (action.isIntegral() && !action.isBool() && action.asInt64() == 0);
}

// Gives a light that is left alone one form, null; other actions pass through unchanged.
Json::Value offAsNull(Json::Value action)
{
    return countsAsOff(action) ? Json::Value() : action;
}

// Tells a missing entry (nullptr) from a stored null. The object test is needed because the sleep
// row may hold a plain number. The result points into `stored` and must not outlive it.
const Json::Value* storedEntry(const Json::Value& stored, const std::string& id)
{
    return stored.isObject() ? stored.find(id.data(), id.data() + id.size()) : nullptr;
}

// now + milliseconds, held at the largest deadline instead of running over it.
int64_t deadlineAfter(int64_t now, int64_t milliseconds)
{
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    // Tested before multiplying, as signed overflow is undefined: above 9223372036854 ms the
    // product no longer fits.
    if (milliseconds > largest / nanosPerMilli) return largest;
    const int64_t nanos = milliseconds * nanosPerMilli;
    // Compares against the room left rather than adding first, which needs milliseconds not to be
    // negative; onAbsence passes at least 1.
    return now > largest - nanos ? largest : now + nanos;
}

bool isIntegralNumber(const Json::Value& value)
{
    return value.isIntegral() && !value.isBool();
}

} // namespace

// Only the exact text "false" disables, so empty text leaves the sub-trigger on. The prefix is
// kept as a view, so its text must outlive this object; MotionLight passes literals.
MotionLight::SubTrigger::SubTrigger(StoredProperties& properties, HL::CStringView prefix)
    : prefix(prefix)
    , enabled(properties.get(key(prefix, ".enabled")) != "false")
    , timeout(storedTimeout(properties, prefix))
    , devices(Json::objectValue)
{
}

Json::Value MotionLight::SubTrigger::toJson() const
{
    Json::Value json(Json::objectValue);
    json["enabled"] = enabled;
    json["timeout"] = timeout < 0 ? Json::Value() : Json::Value(Json::Int64(timeout));
    json["devices"] = devices;
    return json;
}

// The members are in alphabetical order because JsonCpp sorts an object's names; a member added to
// toJson has to be added here at its sorted place.
void MotionLight::SubTrigger::appendJsonText(std::string& out) const
{
    out += R"({"devices":)";
    HL::appendJsonText(devices, out);
    out += R"(,"enabled":)";
    out += enabled ? "true" : "false";
    out += R"(,"timeout":)";
    if (timeout < 0) {
        out += "null";
    } else {
        HL::appendJsonNumber(timeout, out);
    }
    out += '}';
}

MotionLight::MotionLight(Room& room)
    : room_(room)
    , all_(room.properties(), "motionLight.all")
    , sleep_(room.properties(), "motionLight.sleep")
    , absentSince_(unknownTime)
{
}

MotionLight::~MotionLight() = default;

// Looked up on each call rather than kept, so a time-out armed in one mode ends with the settings
// of the mode then in force.
const MotionLight::SubTrigger& MotionLight::active() const
{
    return room_.environment().houseMode() == HouseModeCode::sleep ? sleep_ : all_;
}

MotionLight::SubTrigger* MotionLight::subTrigger(HL::TemporaryStringView name)
{
    if (name == "all") return &all_;
    if (name == "sleep") return &sleep_;
    return nullptr;
}

// Nanoseconds. Takes the callback service's clock when there is one, because the deadlines given
// to callAt are computed from this value.
int64_t MotionLight::now() const
{
    CallbackService* callbacks = room_.environment().callbacks();
    return callbacks ? callbacks->now() : HL::nanotime();
}

// Rebuilds both maps from the room's present lights, so stored entries of lights that have left
// are dropped from memory. Nothing is written back.
void MotionLight::restoreDevices()
{
    const Json::Value storedAll = HL::parseJson(room_.properties().get("motionLight.all.devices"));
    const Json::Value storedSleep = HL::parseJson(room_.properties().get("motionLight.sleep.devices"));
    // The sleep row may be one number instead of a map: a stored 35 gives every dimmable light 35,
    // and 0 ends as null through offAsNull. Other numbers, such as 120, fall back to 20.
    const bool sleepLevelGiven = isIntegralNumber(storedSleep) && storedSleep.asInt64() >= 0 && storedSleep.asInt64() <= 100;
    const int dimLevel = sleepLevelGiven ? storedSleep.asInt() : defaultDimLevel;
    all_.devices = Json::Value(Json::objectValue);
    sleep_.devices = Json::Value(Json::objectValue);
    for (const auto& light : room_.lightSwitches()) {
        const std::string id = std::to_string(light->id());
        const bool dimmable = light->hasCapability(Capability::dimmer);
        const Json::Value* sleepEntry = storedEntry(storedSleep, id);
        Json::Value sleepAction = sleepEntry ? *sleepEntry : dimmable ? Json::Value(dimLevel) : Json::Value();
        sleepAction = offAsNull(sleepAction);
        // "off" has already become null here, so the remaining text, such as "on", turns into the
        // dim level for a dimmable light.
        if (dimmable && sleepAction.isString()) sleepAction = dimLevel;
        sleep_.devices[id] = sleepAction;
        const Json::Value* allEntry = storedEntry(storedAll, id);
        // A light without an entry is switched on, while a stored null stays null.
        all_.devices[id] = offAsNull(allEntry ? *allEntry : Json::Value("on"));
    }
}

// The room's set of lights must already contain an arriving device, or it is ignored. An arriving
// light gets the defaults, replacing any entries it had.
void MotionLight::deviceInRoom(const Device& device, bool inRoom)
{
    const std::string id = std::to_string(device.id());
    if (inRoom) {
        if (!room_.lightSwitches().contains(std::const_pointer_cast<Device>(device.shared_from_this()))) return;
        all_.devices[id] = "on";
        sleep_.devices[id] = device.hasCapability(Capability::dimmer) ? Json::Value(defaultDimLevel) : Json::Value();
    } else {
        // Two statements on purpose: joined by ||, the second removal would be skipped whenever
        // the first succeeded.
        const bool inAll = all_.devices.removeMember(id, nullptr);
        const bool inSleep = sleep_.devices.removeMember(id, nullptr);
        if (!inAll && !inSleep) return;
    }
    storeDevices();
    markChanged();
}

void MotionLight::storeDevices()
{
    room_.properties().set("motionLight.all.devices", HL::toJsonText(all_.devices));
    room_.properties().set("motionLight.sleep.devices", HL::toJsonText(sleep_.devices));
}

// Sends the whole trigger as it is now, so callers change the settings first.
void MotionLight::markChanged()
{
    room_.setEdited();
    room_.markChanged("triggers", "motionLight", toJson());
}

void MotionLight::presenceChanged(int previous)
{
    const int presence = room_.currentPresence();
    if (presence == previous) return;
    if (presence == 0) {
        // Must precede onAbsence, which measures the elapsed time from it.
        absentSince_ = now();
        onAbsence();
        return;
    }
    switchedOff_ = false;
    // With the room occupied, this call drops the pending timer and the house-mode subscription.
    onAbsence();
    // Other non-zero values end the absence but switch nothing on.
    if (presence != 1) return;
    const SubTrigger& sub = active();
    // Tests enabled, not usable: with a time-out of never, the lights still go on.
    if (!sub.enabled) return;
    HL::log(HL::LogLevel::info, logTag, "Switching on lights in room ", room_.id());
    LightActions::switchOn(sub.devices, room_.lightSwitches());
}

void MotionLight::onHouseModeChanged(HouseModeCode previous, HouseModeCode current)
{
    if (previous != current) onAbsence();
}

void MotionLight::onAbsence()
{
    // Both sub-triggers count, not just the active one: while either is usable, a mode change may
    // still start a time-out.
    if (switchedOff_ || room_.currentPresence() != 0 || (!all_.usable() && !sleep_.usable())) {
        timeoutHandler_.reset();
        return;
    }
    // Made once and kept across re-arming, so the subscription lasts while the timer is replaced.
    if (!timeoutHandler_) {
        timeoutHandler_.emplace();
        if (EventHub* eventHub = room_.environment().eventHub())
            timeoutHandler_->houseModeSubscription = eventHub->onHouseModeChanged({this, &MotionLight::onHouseModeChanged});
    }
    const SubTrigger& sub = active();
    timeoutHandler_->timer.cancel();
    // The old timer is gone, but the handler stays to hear of the next mode change.
    if (!sub.usable()) return;
    const int64_t current = now();
    const int64_t elapsed = absentSince_ == unknownTime ? -1 : (current - absentSince_) / nanosPerMilli;
    if (elapsed < 0) {
        HL::log(HL::LogLevel::error, logTag, "absentTime unknown");
        return;
    }
    // With a time-out of 300000 and 120000 ms elapsed, 180000 remain. If an edit cuts the time-out
    // to 60000, the result is -60000 and the lights are switched off at once.
    const int64_t remaining = sub.timeout - elapsed;
    if (remaining >= 1) {
        HL::log(HL::LogLevel::debug, logTag, "no motion in room ", room_.id(), " for ", elapsed, " ms. Timeout for ",
                sub.timeout, " ms due in ", remaining, " ms.");
    } else {
        HL::log(HL::LogLevel::debug, logTag, "no motion in room ", room_.id(), " for ", elapsed, " ms. Timeout for ",
                sub.timeout, " ms already due.");
        switchOff();
        return;
    }
    if (CallbackService* callbacks = room_.environment().callbacks())
        timeoutHandler_->timer = callbacks->callAt(deadlineAfter(current, remaining), {this, &MotionLight::switchOff});
}

void MotionLight::switchOff()
{
    // Set even when the trigger turns out to be disabled, so this absence arms no further timer.
    switchedOff_ = true;
    timeoutHandler_.reset();
    const SubTrigger& sub = active();
    if (!sub.enabled) {
        HL::log(HL::LogLevel::debug, logTag, "Timer elapsed for room with id=", room_.id(), " -- trigger is disabled");
        return;
    }
    HL::log(HL::LogLevel::debug, logTag, "Timer elapsed for room with id=", room_.id(), " -- switching off lights");
    LightActions::switchOff(sub.devices, room_.lightSwitches());
}

// Stops at the first failure, so a request gets one error answer. An empty object passes.
bool MotionLight::validate(const Json::Value& trigger, Message* request) const
{
    if (!HL::respondIfFailed(trigger.isObject(), request, "room.triggers.motionLight trigger must be an object"))
        return false;
    for (auto it = trigger.begin(); it != trigger.end(); ++it) {
        const std::string name = it.name();
        if (!HL::respondIfFailed(name == "all" || name == "sleep", request,
                                 "the only valid subtriggers of room.triggers.motionLight are 'all' and 'sleep'")
            || !HL::respondIfFailed(it->isObject(), request, "subtriggers in room.triggers.motionLight must be objects"))
            return false;
        if (!validateSubTrigger(name, *it, request)) return false;
    }
    return true;
}

bool MotionLight::validateSubTrigger(const std::string& name, const Json::Value& settings, Message* request) const
{
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::string member = it.name();
        if (member == "enabled") {
            if (!HL::respondIfFailed(it->isBool(), request, "room.triggers.motionLight.<trigger>.enabled must be true or false"))
                return false;
        } else if (member == "timeout") {
            // isInt64 comes before asInt64, which throws in JsonCpp when the number is out of
            // range. -1 is refused: a request says never with null.
            const bool valid = it->isNull() || (isIntegralNumber(*it) && it->isInt64() && it->asInt64() >= 0);
            if (!HL::respondIfFailed(valid, request,
                                     "room.triggers.motionLight.<trigger>.timeout must be null or a non-negative integer"))
                return false;
        } else if (member == "devices") {
            if (!LightActions::validate(*it, room_.lightSwitches(), name == "sleep", request)) return false;
        } else {
            HL::respondError(request, "no such property: room.triggers.motionLight.", name, ".", member);
            return false;
        }
    }
    return true;
}

bool MotionLight::applyEdit(const Json::Value& trigger, Transaction& transaction, Message* request)
{
    if (!validate(trigger, request)) return false;
    // Registered before the first change and holding copies, so an edit that fails halfway is
    // undone as well, provided the caller rolls back.
    transaction.undoOnRollback([this, all = all_, sleep = sleep_] {
        all_ = all;
        sleep_ = sleep;
    });
    for (auto it = trigger.begin(); it != trigger.end(); ++it) {
        // Dereferenced unchecked: validate has refused names other than "all" and "sleep", for
        // which subTrigger gives nullptr.
        SubTrigger& sub = *subTrigger(it.name());
        for (auto member = it->begin(); member != it->end(); ++member) {
            if (!HL::respondIfFailed(applySetting(sub, member.name(), *member, transaction), request,
                                     "failed to store change for motion light"))
                return false;
        }
    }
    markChanged();
    return true;
}

bool MotionLight::applySetting(SubTrigger& sub, const std::string& name, const Json::Value& value,
                               Transaction& transaction)
{
    if (name == "enabled") {
        sub.enabled = value.asBool();
        return storeNow(key(sub.prefix, ".enabled"), HL::toJsonText(value), transaction);
    }
    if (name == "timeout") {
        sub.timeout = value.isNull() ? -1 : value.asInt64();
        // Written as "null", which storedTimeout reads back as never; an empty text would bring
        // back the default.
        return storeNow(key(sub.prefix, ".timeout"), value.isNull() ? "null" : std::to_string(sub.timeout),
                        transaction);
    }
    // Merges: lights the edit does not name keep their action, and the whole map is then stored.
    for (auto it = value.begin(); it != value.end(); ++it) sub.devices[it.name()] = *it;
    return storeNow(key(sub.prefix, ".devices"), HL::toJsonText(sub.devices), transaction);
}

bool MotionLight::storeNow(const std::string& name, const std::string& text, Transaction& transaction)
{
    return room_.properties().setNow(transaction, name, text);
}

Json::Value MotionLight::toJson() const
{
    Json::Value json(Json::objectValue);
    json["all"] = all_.toJson();
    json["sleep"] = sleep_.toJson();
    return json;
}

// Has to stay in step with toJson, as the sub-trigger's version does.
void MotionLight::appendJsonText(std::string& out) const
{
    out += R"({"all":)";
    all_.appendJsonText(out);
    out += R"(,"sleep":)";
    sleep_.appendJsonText(out);
    out += '}';
}
