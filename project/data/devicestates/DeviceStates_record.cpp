#include "data/devicestates/DeviceStatesImpl.h"

#include "data/devicestates/TypedReport.h"
#include "VESK/Message.h"
#include "util/Json.h"
#include "util/LogTags.h"
#include "util/Time.h"
#include "vesk/VeskService.h"

#include <nlohmann/json.hpp>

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

// A report arrives as one of two trees: the text that the EnOcean drivers build, read here,
// or the message that the Vesk driver parsed. The rules read both alike through these.

// The member of an object; null for a missing member and for a value that is no object.
const Json::Value* memberOf(const Json::Value& object, std::string_view name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

const nlohmann::json* memberOf(const nlohmann::json& object, std::string_view name)
{
    if (!object.is_object()) return nullptr;
    const auto member = object.find(name);
    return member == object.end() ? nullptr : &*member;
}

bool isNull(const Json::Value& value) { return value.isNull(); }
bool isNull(const nlohmann::json& value) { return value.is_null(); }
bool isObject(const Json::Value& value) { return value.isObject(); }
bool isObject(const nlohmann::json& value) { return value.is_object(); }

// The text of a string; none for any other value.
std::optional<std::string_view> textValueOf(const Json::Value& value)
{
    if (!value.isString()) return std::nullopt;
    return std::string_view(HL::jsonStringView(value));
}

std::optional<std::string_view> textValueOf(const nlohmann::json& value)
{
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
}

// The text of a string member; empty for a missing member or one of another kind.
template <typename Tree>
std::string_view memberText(const Tree& object, std::string_view name)
{
    const Tree* member = memberOf(object, name);
    return member ? textValueOf(*member).value_or(std::string_view()) : std::string_view();
}

template <typename Tree>
bool isPresent(const Tree* member)
{
    return member && !isNull(*member);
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
template <typename Tree>
std::optional<StoragePolicy> requestedPolicy(const Tree& message)
{
    StoragePolicy policy;
    const Tree* storage = memberOf(message, "storage");
    if (!isPresent(storage)) return policy;
    if (!isObject(*storage)) return refusePolicy("storage policy is not an object");
    if (const Tree* strategy = memberOf(*storage, "strategy"); isPresent(strategy)) {
        const std::optional<std::string_view> name = textValueOf(*strategy);
        if (!name) return refusePolicy("storage strategy is not a string");
        const std::optional<StorageStrategy> parsed = parseStorageStrategy(*name);
        // A policy of the message names its key, which a single value does not have.
        if (!parsed || *parsed == StorageStrategy::single)
            return refusePolicy("storage strategy has unsupported value");
        policy.strategy = *parsed;
        policy.given = true;
    }
    if (const Tree* subValue = memberOf(*storage, "sub_value"); isPresent(subValue)) {
        const std::optional<std::string_view> key = textValueOf(*subValue);
        if (!key) return refusePolicy("storage sub_value is not a string");
        if (key->empty()) {
            HL::log(HL::LogLevel::debug, HL::LogTag::deviceStates, "empty sub_value provided, assuming default value");
        } else {
            policy.key = *key;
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

// keyOf(source, member): the text of the member of the report's val or props; empty when
// there is none.
template <typename KeyOf>
StoragePolicy defaultPolicyBy(const VeskService& service, std::string_view attribute, KeyOf keyOf)
{
    const ServiceRole role = roleOf(service);
    for (const DefaultRule& rule : defaultRules) {
        if (rule.role != role || (rule.attribute && attribute != rule.attribute)) continue;
        StoragePolicy policy{rule.strategy, {}, false};
        if (rule.keySource != KeySource::none) policy.key = keyOf(rule.keySource, rule.keyMember);
        return policy;
    }
    return StoragePolicy{StorageStrategy::single, {}, false};
}

// From the report's val and props, either of them null when the report has none.
template <typename Tree>
StoragePolicy defaultPolicy(const VeskService& service, std::string_view attribute, const Tree* val, const Tree* props)
{
    return defaultPolicyBy(service, attribute, [&](KeySource source, const char* member) {
        const Tree* tree = source == KeySource::val ? val : props;
        return tree ? memberText(*tree, member) : std::string_view();
    });
}

template <typename Tree>
StoragePolicy defaultPolicy(const VeskService& service, std::string_view attribute, const Tree& message)
{
    return defaultPolicy(service, attribute, memberOf(message, "val"), memberOf(message, "props"));
}

// A parsed message without a storage policy whose props and tags are not in its json (see
// VeskMessage::Held): the rules read its value's tree and its texts, no tree of the whole.
struct ScannedReport {
    const VeskMessage& message;
    const nlohmann::json* val; // null when the message has none
};

// Such a message asks for no policy of its own.
std::optional<StoragePolicy> requestedPolicy(const ScannedReport&) { return StoragePolicy(); }

StoragePolicy defaultPolicy(const VeskService& service, std::string_view attribute, const ScannedReport& report)
{
    return defaultPolicyBy(service, attribute, [&report](KeySource source, const char* member) {
        if (source == KeySource::val) return report.val ? memberText(*report.val, member) : std::string_view();
        if (report.message.propsHeld() != VeskMessage::Held::texts) return std::string_view();
        const auto found = report.message.props.find(member);
        return found == report.message.props.end() ? std::string_view() : std::string_view(found->second);
    });
}

const nlohmann::json* valOf(const ScannedReport& report) { return report.val; }

template <typename Tree>
const Tree* valOf(const Tree& message)
{
    return memberOf(message, "val");
}

// The tree that a reader makes of the report's text, less the members the rules never read;
// null for a text that a reader refuses.
Json::Value readBack(const TypedReport& report)
{
    Json::Value message;
    if (report.readsBack()) {
        message = Json::Value(Json::objectValue);
        message["props"] = report.propsJson();
        message["tags"] = Json::Value(Json::arrayValue);
        message["val"] = report.valJson();
        message["val_t"] = report.valueType.toString();
    }
    return message;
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

// Makes the stored value what the report carries, null for a missing member. A value that
// did not change is neither converted nor replaced.
void assign(Json::Value& stored, const nlohmann::json* carried)
{
    if (!carried) {
        stored = Json::Value();
    } else if (!HL::equalsConverted(stored, *carried)) {
        stored = HL::toJsonValue(*carried);
    }
}

// Makes the stored value an object of the one member.
void assignPart(Json::Value& stored, std::string_view name, const nlohmann::json& member)
{
    const Json::Value* own =
        stored.isObject() && stored.size() == 1 ? stored.find(name.data(), name.data() + name.size()) : nullptr;
    if (own && HL::equalsConverted(*own, member)) return;
    stored = Json::Value(Json::objectValue);
    stored[std::string(name)] = HL::toJsonValue(member);
}

// The report read from text: its members move into the state.
void fillValue(State::Value& value, Json::Value& message)
{
    value.val = takeMember(message, "val");
    value.props = takeMember(message, "props");
    value.tags = takeMember(message, "tags");
}

void fillValue(State::Value& value, const nlohmann::json& message)
{
    assign(value.val, memberOf(message, "val"));
    assign(value.props, memberOf(message, "props"));
    assign(value.tags, memberOf(message, "tags"));
}

bool sameTexts(const Json::Value& stored, const VeskMessage::Props& texts)
{
    if (!stored.isObject() || stored.size() != texts.size()) return false;
    for (const auto& [name, text] : texts) {
        const Json::Value* own = stored.find(name.data(), name.data() + name.size());
        if (!own || !own->isString() || std::string_view(HL::jsonStringView(*own)) != text) return false;
    }
    return true;
}

bool sameTexts(const Json::Value& stored, const VeskMessage::Tags& texts)
{
    if (!stored.isArray() || stored.size() != texts.size()) return false;
    Json::ArrayIndex index = 0;
    for (const std::string& text : texts) {
        const Json::Value& own = stored[index++];
        if (!own.isString() || std::string_view(HL::jsonStringView(own)) != text) return false;
    }
    return true;
}

Json::Value textsJson(const VeskMessage::Props& texts)
{
    Json::Value object(Json::objectValue);
    for (const auto& [name, text] : texts) object[name] = Json::Value(text);
    return object;
}

Json::Value textsJson(const VeskMessage::Tags& texts)
{
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) array.append(Json::Value(text));
    return array;
}

// Makes the stored value the texts of props or tags, null for a null or missing member, as
// assign does with their tree.
template <typename Texts>
void assignTexts(Json::Value& stored, VeskMessage::Held held, const Texts& texts)
{
    if (held != VeskMessage::Held::texts) {
        if (!stored.isNull()) stored = Json::Value();
    } else if (!sameTexts(stored, texts)) {
        stored = textsJson(texts);
    }
}

void assignTextMembers(State::Value& value, const VeskMessage& message)
{
    assignTexts(value.props, message.propsHeld(), message.props);
    assignTexts(value.tags, message.tagsHeld(), message.tags);
}

void fillValue(State::Value& value, const ScannedReport& report)
{
    assign(value.val, report.val);
    assignTextMembers(value, report.message);
}

void fillPart(State::Value& value, const ScannedReport& report, std::string_view name, const nlohmann::json& member)
{
    assignPart(value.val, name, member);
    assignTextMembers(value, report.message);
}

void fillPart(State::Value& value, const Json::Value& message, HL::StringView name, const Json::Value& member)
{
    Json::Value part(Json::objectValue);
    part[name.toString()] = member;
    value.val = std::move(part);
    value.props = memberCopy(message, "props");
    value.tags = memberCopy(message, "tags");
}

void fillPart(State::Value& value, const nlohmann::json& message, std::string_view name, const nlohmann::json& member)
{
    assignPart(value.val, name, member);
    assign(value.props, memberOf(message, "props"));
    assign(value.tags, memberOf(message, "tags"));
}

// The members of an object with their names, in the library's order.
template <typename Visit>
void forEachMember(const Json::Value& object, Visit&& visit)
{
    for (auto member = object.begin(); member != object.end(); ++member) visit(HL::jsonKeyView(member), *member);
}

template <typename Visit>
void forEachMember(const nlohmann::json& object, Visit&& visit)
{
    for (const auto& [name, member] : object.items()) visit(std::string_view(name), member);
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
    // range of a double included, and keeps every member read here but "val_t", whose text
    // it holds: what is stored is what the text would give. Only the parts that changed are
    // converted to the stored kind of tree.
    const nlohmann::json& kept = message.json;
    if (!memberOf(kept, "storage") && !memberOf(kept, "props") && !memberOf(kept, "tags")) {
        const nlohmann::json* val = message.scannedValue();
        ScannedReport report{message, val ? val : memberOf(kept, "val")};
        recordReport(service, *attribute, report, message.val_t);
        return;
    }
    // A storage policy, and props or tags of other kinds, are read from the whole tree.
    const nlohmann::json tree = message.keptTree();
    recordReport(service, *attribute, tree, message.val_t);
}

// Filed as the report's text would be, which asks for no policy of its own. A value filed
// whole, the radio's every reading, goes in from its typed members without a tree of the
// message; a report that a reader would refuse, or whose val is split, takes the tree's road.
void DeviceStates::Impl::onReport(const VeskService& service, const TypedReport& report)
{
    const std::optional<std::string_view> attribute = reportAttribute(report.type);
    if (!attribute) return;
    if (!report.readsBack()) {
        Json::Value refused;
        record(service, *attribute, refused);
        return;
    }
    Json::Value val = report.valJson();
    Json::Value props = report.propsJson();
    const StoragePolicy policy = defaultPolicy(service, *attribute, &val, &props);
    if (policy.strategy != StorageStrategy::single && policy.strategy != StorageStrategy::aggregate) {
        Json::Value message = readBack(report);
        record(service, *attribute, message);
        return;
    }
    const AttributeRef ref{service, *attribute};
    const TimeStamp now{clock()};
    // The key may lie in val: it is copied before val is moved out.
    const std::string key(policy.strategy == StorageStrategy::single ? std::string_view() : policy.key);
    Changes::Attribute& marks = setStrategy(ref, policy.strategy);
    State::Value& value = storeValue(marks, service, key, std::string_view(report.valueType), now);
    value.val = std::move(val);
    value.props = std::move(props);
    value.tags = Json::Value(Json::arrayValue);
}

void DeviceStates::Impl::record(const VeskService& service, std::string_view attribute, Json::Value& message)
{
    recordReport(service, attribute, message, memberText(message, "val_t"));
}

template <typename Tree>
void DeviceStates::Impl::recordReport(const VeskService& service, std::string_view attribute, Tree& message,
                                      std::string_view val_t)
{
    std::optional<StoragePolicy> policy = requestedPolicy(message);
    if (!policy) return;
    correctThermostatPolicy(*policy, service, attribute);
    if (!policy->given) policy = defaultPolicy(service, attribute, message);

    const AttributeRef ref{service, attribute};
    const TimeStamp now{clock()};
    switch (policy->strategy) {
    case StorageStrategy::single:
    case StorageStrategy::aggregate: {
        // The key may lie in the message's own val: it is copied before val is moved out.
        const std::string key(policy->strategy == StorageStrategy::single ? std::string_view() : policy->key);
        Changes::Attribute& marks = setStrategy(ref, policy->strategy);
        fillValue(storeValue(marks, service, key, val_t, now), message);
        break;
    }
    case StorageStrategy::split: {
        Changes::Attribute& marks = setStrategy(ref, StorageStrategy::split);
        const auto* val = valOf(message);
        if (!val || !isObject(*val)) {
            // Nothing is stored, but the values dropped by a change of strategy must not
            // come back from the database at the next start.
            scheduleStore(writeDelayOf(service));
            break;
        }
        forEachMember(*val, [&](auto name, const auto& member) {
            fillPart(storeValue(marks, service, std::string_view(name), val_t, now), message, name, member);
        });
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

State::Value& DeviceStates::Impl::storeValue(Changes::Attribute& marks, const VeskService& service,
                                             std::string_view key, std::string_view val_t, TimeStamp ts)
{
    State::Value& value = HL::findOrAdd(marks.attribute->values, key);
    value.val_t = val_t;
    value.ts = ts;
    // A new report is a new alarm: it is active until it is marked cleared again.
    value.clearTs.reset();

    Changes::Value& mark = HL::findOrAdd(marks.values, key);
    mark.value = &value;
    mark.clearTs.reset();
    if (value.staleKey) {
        mark.staleKey = std::move(value.staleKey);
        value.staleKey.reset();
    }
    scheduleStore(writeDelayOf(service));
    return value;
}

Changes::Attribute& DeviceStates::Impl::setStrategy(const AttributeRef& ref, StorageStrategy strategy)
{
    // One lookup of the service and attribute gives both the marks and the state.
    Changes::Attribute& marks = changedAttribute(ref);
    State::Attribute& attribute = *marks.attribute;
    if (!attribute.strategy) {
        marks.strategyChanged = true;
        attribute.strategy = strategy;
    } else if (*attribute.strategy == strategy) {
        if (!attribute.strategyUnstored) return marks;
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
    return marks;
}
