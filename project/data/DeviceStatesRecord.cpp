#include "data/DeviceStatesImpl.h"

#include "VESK/Message.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "util/Time.h"
#include "vesk/VeskService.h"

using State = DeviceStates::State;
using Changes = DeviceStates::Changes;

namespace {

// Meter and sensor values change often and matter little when lost: they wait longer.
constexpr std::int32_t writeDelaySeconds = 60;
constexpr std::int32_t slowWriteDelaySeconds = 600;

// How a report is filed: under which strategy and sub-attribute key, and whether the
// message chose that itself.
struct StoragePolicy {
    StorageStrategy strategy = StorageStrategy::aggregate;
    std::string_view key;
    bool given = false;
};

// The services whose attributes file their reports by a rule of their own.
enum class ServiceRole { alarm, meter, devSys, setpoint, other };

// Where the default rules take the sub-attribute key from: a string member of the
// report's val or props.
enum class KeySource { none, val, props };

struct DefaultRule {
    ServiceRole role;
    const char* attribute; // null: any attribute
    StorageStrategy strategy;
    KeySource keySource;
    const char* keyMember;
};

// The first row of the service's role that names the attribute, or names none, decides.
constexpr DefaultRule defaultRules[] = {
    {ServiceRole::alarm, "alarm", StorageStrategy::aggregate, KeySource::val, "event"},
    {ServiceRole::alarm, nullptr, StorageStrategy::single, KeySource::none, nullptr},
    {ServiceRole::meter, "meter", StorageStrategy::aggregate, KeySource::props, "unit"},
    {ServiceRole::meter, nullptr, StorageStrategy::single, KeySource::none, nullptr},
    {ServiceRole::devSys, "config", StorageStrategy::split, KeySource::none, nullptr},
    {ServiceRole::devSys, "group", StorageStrategy::aggregate, KeySource::val, "group"},
    {ServiceRole::devSys, nullptr, StorageStrategy::single, KeySource::none, nullptr},
    {ServiceRole::setpoint, "setpoint", StorageStrategy::aggregate, KeySource::val, "type"},
    {ServiceRole::setpoint, nullptr, StorageStrategy::single, KeySource::none, nullptr},
    {ServiceRole::other, nullptr, StorageStrategy::single, KeySource::none, nullptr},
};

std::int32_t writeDelayOf(const VeskService& service)
{
    return service.isMeter() || service.isSensor() ? slowWriteDelaySeconds : writeDelaySeconds;
}

ServiceRole roleOf(const VeskService& service)
{
    if (service.isAlarm()) return ServiceRole::alarm;
    if (service.isMeter()) return ServiceRole::meter;
    switch (service.kind()) {
    case VeskServiceKind::dev_sys:
        return ServiceRole::devSys;
    case VeskServiceKind::water_heater:
    case VeskServiceKind::thermostat:
        return ServiceRole::setpoint;
    default:
        return ServiceRole::other;
    }
}

// The member of an object; null for a missing member and for a value that is no object.
const Json::Value* memberOf(const Json::Value& object, std::string_view name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

bool isPresent(const Json::Value* member)
{
    return member && !member->isNull();
}

// The attribute a report fills: "evt.<attribute>.<...>report". None for anything else.
std::optional<std::string_view> reportAttribute(HL::TemporaryStringView type)
{
    if (!HL::startsWith(type, "evt.") || !HL::endsWith(type, "report")) return std::nullopt;
    const std::string_view rest = std::string_view(type).substr(4);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return rest.substr(0, dot);
}

// The message is dropped after its error line.
std::optional<StoragePolicy> refusePolicy(HL::TemporaryStringView text)
{
    logDeviceStatesError(text);
    return std::nullopt;
}

// The policy that the message's "storage" member asks for; none, after the error line,
// when the member is malformed.
std::optional<StoragePolicy> requestedPolicy(const Json::Value& message)
{
    StoragePolicy policy;
    const Json::Value* storage = memberOf(message, "storage");
    if (!isPresent(storage)) return policy;
    if (!storage->isObject()) return refusePolicy("storage policy is not an object");
    if (const Json::Value* strategy = memberOf(*storage, "strategy"); isPresent(strategy)) {
        if (!strategy->isString()) return refusePolicy("storage strategy is not a string");
        const std::optional<StorageStrategy> parsed = parseStorageStrategy(HL::jsonStringView(*strategy));
        // A policy of the message names its key, which a single value does not have.
        if (!parsed || *parsed == StorageStrategy::single)
            return refusePolicy("storage strategy has unsupported value");
        policy.strategy = *parsed;
        policy.given = true;
    }
    if (const Json::Value* subValue = memberOf(*storage, "sub_value"); isPresent(subValue)) {
        if (!subValue->isString()) return refusePolicy("storage sub_value is not a string");
        const std::string_view key(HL::jsonStringView(*subValue));
        if (key.empty()) {
            HL::log(HL::LogLevel::debug, HL::LogTag::deviceStates, "empty sub_value provided, assuming default value");
        } else {
            policy.key = key;
            policy.given = true;
        }
    }
    if (policy.given && policy.strategy == StorageStrategy::aggregate && policy.key.empty()) {
        return refusePolicy("received message with invalid storage policy: missing required sub_value for policy "
                            "'aggregate'");
    }
    return policy;
}

// Thermostats once sent the setpoint's member name as the key; their setpoints are keyed
// by the setpoint type like everyone else's.
void correctThermostatPolicy(StoragePolicy& policy, const VeskService& service, std::string_view attribute)
{
    if (!policy.given || service.kind() != VeskServiceKind::thermostat || attribute != "setpoint" ||
        policy.strategy != StorageStrategy::aggregate || policy.key != "type")
        return;
    policy = StoragePolicy();
    HL::log(HL::LogLevel::warn, HL::LogTag::deviceStates,
            "discarding invalid sub_value='type' for thermostat setpoint strategy");
}

StoragePolicy defaultPolicy(const VeskService& service, std::string_view attribute, const Json::Value& message)
{
    const ServiceRole role = roleOf(service);
    for (const DefaultRule& rule : defaultRules) {
        if (rule.role != role || (rule.attribute && attribute != rule.attribute)) continue;
        StoragePolicy policy{rule.strategy, {}, false};
        if (rule.keySource != KeySource::none) {
            const Json::Value* source = memberOf(message, rule.keySource == KeySource::val ? "val" : "props");
            if (source) policy.key = std::string_view(HL::jsonMemberStringView(*source, rule.keyMember));
        }
        return policy;
    }
    return StoragePolicy{StorageStrategy::single, {}, false};
}

Json::Value memberCopy(const Json::Value& message, std::string_view name)
{
    const Json::Value* member = memberOf(message, name);
    return member ? *member : Json::Value();
}

// The member, moved out of the message; null when there is none.
Json::Value takeMember(Json::Value& message, const char* name)
{
    Json::Value member;
    if (message.isObject()) message.removeMember(name, &member);
    return member;
}

} // namespace

void DeviceStates::Impl::onEvent(const VeskService& service, HL::TemporaryStringView type,
                                 HL::TemporaryStringView payload)
{
    const std::optional<std::string_view> attribute = reportAttribute(type);
    if (!attribute) return;
    // What does not parse, or is no object, holds no member: it is filed by the default rule.
    Json::Value message;
    if (!HL::parseJson(payload, message) || !message.isObject()) message = Json::Value();
    record(service, *attribute, message);
}

void DeviceStates::Impl::onEvent(const VeskService& service, HL::TemporaryStringView type, const VeskMessage& message)
{
    const std::optional<std::string_view> attribute = reportAttribute(type);
    if (!attribute) return;
    // The parser of the message refuses all the text reader refuses, numbers beyond the
    // range of a double included: the tree is what the text would give.
    Json::Value tree = HL::toJsonValue(message.json);
    if (!tree.isObject()) tree = Json::Value();
    record(service, *attribute, tree);
}

void DeviceStates::Impl::record(const VeskService& service, std::string_view attribute, Json::Value& message)
{
    std::optional<StoragePolicy> policy = requestedPolicy(message);
    if (!policy) return;
    correctThermostatPolicy(*policy, service, attribute);
    if (!policy->given) policy = defaultPolicy(service, attribute, message);

    const AttributeRef ref{service, attribute};
    const TimeStamp now{HL::currentTime()};
    const std::string val_t = HL::jsonMemberStringView(message, "val_t").toString();
    switch (policy->strategy) {
    case StorageStrategy::single:
    case StorageStrategy::aggregate: {
        // The key may lie in the message's own val: it is copied before val is moved out.
        const std::string key(policy->strategy == StorageStrategy::single ? std::string_view() : policy->key);
        setStrategy(ref, policy->strategy);
        storeValue(ref, key, takeMember(message, "val"), takeMember(message, "props"), takeMember(message, "tags"),
                   val_t, now);
        break;
    }
    case StorageStrategy::split: {
        setStrategy(ref, StorageStrategy::split);
        const Json::Value* val = memberOf(message, "val");
        if (!val || !val->isObject()) {
            // Nothing is stored, but the values dropped by a change of strategy must not
            // come back from the database at the next start.
            scheduleStore(writeDelayOf(service));
            break;
        }
        const Json::Value props = memberCopy(message, "props");
        const Json::Value tags = memberCopy(message, "tags");
        for (auto member = val->begin(); member != val->end(); ++member) {
            const HL::StringView name = HL::jsonKeyView(member);
            Json::Value part(Json::objectValue);
            part[name.toString()] = *member;
            storeValue(ref, std::string_view(name), std::move(part), props, tags, val_t, now);
        }
        break;
    }
    case StorageStrategy::skip:
        break;
    }
}

State::Attribute& DeviceStates::Impl::stateAttribute(const AttributeRef& ref)
{
    const std::string_view address(ref.service.address());
    State::Service* service = HL::findEntry(root, address);
    if (!service) {
        service = &root.emplace(std::string(address), State::Service()).first->second;
        service->name = ref.service.name().toString();
    }
    return HL::findOrAdd(service->attributes, ref.attribute);
}

// Marking an attribute also makes its state entries.
Changes::Attribute& DeviceStates::Impl::changedAttribute(const AttributeRef& ref)
{
    Changes::Service& service = HL::findOrAdd(changes, std::string_view(ref.service.address()));
    if (service.name.empty()) service.name = ref.service.name().toString();
    Changes::Attribute& marks = HL::findOrAdd(service.attributes, ref.attribute);
    marks.attribute = &stateAttribute(ref);
    return marks;
}

void DeviceStates::Impl::storeValue(const AttributeRef& ref, std::string_view key, Json::Value val,
                                    Json::Value props, Json::Value tags, std::string val_t, TimeStamp ts)
{
    State::Value& value = HL::findOrAdd(stateAttribute(ref).values, key);
    value.val_t = std::move(val_t);
    value.val = std::move(val);
    value.props = std::move(props);
    value.tags = std::move(tags);
    value.ts = ts;
    // A new report is a new alarm: it is active until it is marked cleared again.
    value.clearTs.reset();

    Changes::Value& mark = HL::findOrAdd(changedAttribute(ref).values, key);
    mark.value = &value;
    mark.clearTs.reset();
    if (value.staleKey) {
        mark.staleKey = std::move(value.staleKey);
        value.staleKey.reset();
    }
    scheduleStore(writeDelayOf(ref.service));
}

void DeviceStates::Impl::setStrategy(const AttributeRef& ref, StorageStrategy strategy)
{
    Changes::Attribute& marks = changedAttribute(ref);
    State::Attribute& attribute = *marks.attribute;
    if (!attribute.strategy) {
        marks.strategyChanged = true;
        attribute.strategy = strategy;
    } else if (*attribute.strategy == strategy) {
        if (!attribute.strategyUnstored) return;
        marks.strategyChanged = true;
        attribute.strategyUnstored = false;
    } else {
        // The marks go first: they point into the values.
        marks.values.clear();
        marks.dropValues = true;
        marks.strategyChanged = true;
        attribute.values.clear();
        attribute.strategyUnstored = false;
        attribute.strategy = strategy;
    }
}
