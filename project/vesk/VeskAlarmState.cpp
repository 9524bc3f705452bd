/*
 * Turns alarm reports into plain event records and keeps, for a device, which alarm events are
 * supported and which are active. The state lives behind a pointer that stays null until something
 * must be held, so readers treat null as no alarm data. update and load change the active events,
 * setSupportedEvents replaces the supported ones, and store writes only the active ones, which
 * load can read back under the same property name.
 */
#include "vesk/VeskAlarmState.h"

#include "VESK/Message.h"
#include "data/database/StoredProperties.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "vesk/VeskService.h"

#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

using HL::TemporaryStringView;

namespace {

constexpr std::string_view alarmReport = "evt.alarm.report";
constexpr std::size_t alarmPrefixLength = 6; // "alarm_"

struct SilencedByName {
    HL::CStringLiteralView name;
    SilencedBy value;
};

constexpr SilencedByName silencedByNames[] = {
    {"sensor", SilencedBy::sensor},
    {"button", SilencedBy::button},
    {"command", SilencedBy::command},
};

// A missing or unknown silenced_by gives other, so none stays the mark of an event that is not
// "silenced".
SilencedBy silencedByOf(const VeskMessage& message)
{
    const auto entry = message.props.find("silenced_by");
    if (entry == message.props.end()) return SilencedBy::other;
    for (const SilencedByName& row : silencedByNames) {
        if (HL::equalsIgnoreCase(entry->second, row.name)) return row.value;
    }
    return SilencedBy::other;
}

bool isTestEvent(TemporaryStringView event)
{
    constexpr HL::CStringLiteralView suffix = "_test";
    // The size test comes first because the subtraction is unsigned and would wrap for a shorter
    // text. For "smoke_test", 10 - 5 = 5 and the text from there is "_test", so it is a test
    // event.
    return event.size() >= suffix.size() && HL::equalsIgnoreCase(event.substr(event.size() - suffix.size()), suffix);
}

} // namespace

VeskAlarmEvent VeskAlarmEvent::read(const VeskMessage& message)
{
    VeskAlarmEvent result;
    if (message.type != alarmReport) return result;
    std::string status;
    try {
        const std::map<std::string, std::string> value = message.getStrMap();
        result.event = value.at("event");
        status = value.at("status");
    } catch (const std::exception&) {
        // When only status is missing, result.event is already filled, so a fresh invalid event is
        // returned instead of result.
        return VeskAlarmEvent();
    }
    result.active = HL::equalsIgnoreCase(status, "activ");
    if (HL::equalsIgnoreCase(result.event, "silenced")) result.silencedBy = silencedByOf(message);
    result.service = message.serv;
    result.test = isTestEvent(result.event);
    result.valid = true;
    return result;
}

struct VeskAlarmState::Impl {
    using EventSet = std::unordered_set<std::string>;
    // Holds no key with an empty set: load skips such lists and update removes the key with its
    // last event. store and clear rely on this when they take an empty map for nothing active.
    std::unordered_map<std::string, EventSet> events;
    Json::Value supported{Json::objectValue};

    Json::Value activeJson() const
    {
        Json::Value json(Json::objectValue);
        for (const auto& [key, names] : events) {
            Json::Value& list = json[key] = Json::Value(Json::arrayValue);
            for (const std::string& name : names) list.append(name);
        }
        return json;
    }
};

VeskAlarmState::VeskAlarmState() = default;
VeskAlarmState::~VeskAlarmState() = default;

VeskAlarmState::Impl& VeskAlarmState::impl()
{
    if (!impl_) impl_ = std::make_unique<Impl>();
    return *impl_;
}

void VeskAlarmState::reset()
{
    impl_.reset();
}

TemporaryStringView VeskAlarmState::keyOf(TemporaryStringView serviceName)
{
    return serviceName.substr(alarmPrefixLength);
}

void VeskAlarmState::setSupportedEvents(HL::TemporaryView<VeskService> services)
{
    bool anyAlarm = false;
    Json::Value supported(Json::objectValue);
    for (const VeskService& service : services) {
        if (!service.isAlarm()) continue;
        anyAlarm = true;
        Json::Value& list = supported[keyOf(service.name()).toString()] = Json::Value(Json::arrayValue);
        try {
            for (const std::string& event : service.props().at("sup_events").get<std::vector<std::string>>())
                list.append(event);
        } catch (const std::exception& error) {
            // Drops what was appended before the failure: the service keeps its key, with an empty
            // list, and the loop goes on with the next one.
            list = Json::Value(Json::arrayValue);
            HL::log(HL::LogLevel::error, HL::LogTag::veskAlarmState, "Failed to parse sup_events for service ",
                    service.name(), ": ", error.what());
        }
    }
    if (!anyAlarm) {
        reset();
        return;
    }
    // Only the supported part is replaced here; active events stay, even under a key that no
    // service has now.
    impl().supported = std::move(supported);
}

void VeskAlarmState::toJson(Json::Value& supported, Json::Value& active) const
{
    if (!impl_) return;
    supported = impl_->supported;
    active = impl_->activeJson();
}

void VeskAlarmState::store(StoredProperties& properties, TemporaryStringView name) const
{
    if (!impl_ || impl_->events.empty()) {
        properties.remove(name);
        return;
    }
    properties.set(name, HL::toJsonText(impl_->activeJson()));
}

void VeskAlarmState::load(StoredProperties& properties, TemporaryStringView name)
{
    Json::Value stored;
    if (!HL::parseJson(properties.get(name), stored) || !stored.isObject()) return;
    // Collected aside and moved in at the end, so a stored value with nothing usable leaves the
    // current events as they were and creates no state.
    std::unordered_map<std::string, Impl::EventSet> events;
    for (auto member = stored.begin(); member != stored.end(); ++member) {
        if (!member->isArray()) continue;
        Impl::EventSet names;
        for (const Json::Value& element : *member) {
            if (element.isString()) names.insert(element.asString());
        }
        if (!names.empty()) events.emplace(member.name(), std::move(names));
    }
    if (!events.empty()) impl().events = std::move(events);
}

bool VeskAlarmState::clear()
{
    if (!impl_ || impl_->events.empty()) return false;
    impl_->events.clear();
    return true;
}

bool VeskAlarmState::update(TemporaryStringView key, TemporaryStringView event, bool active)
{
    if (active) return impl().events[key.toString()].insert(event.toString()).second;
    if (!impl_) return false;
    const auto found = impl_->events.find(key.toString());
    if (found == impl_->events.end()) return false;
    const bool erased = found->second.erase(event.toString()) > 0;
    // With "heat" holding just "overheat", removing that event erases the key too and returns
    // true; the same call again finds no key and returns false.
    if (found->second.empty()) impl_->events.erase(found);
    return erased;
}
