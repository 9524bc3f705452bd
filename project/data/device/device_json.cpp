// The device JSON: the one picture of a device the app sees.
#include "data/device.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "data/device/BlindStateNames.h"
#include "driver/Driver.h"
#include "thing/Thing.h"
#include "thing/VeskThing.h"
#include "data/room.h"
#include "util/Json.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskZwaveParameter.h"

namespace {

// Device::pollable() hands out a reference to this when there is no driver or it cannot poll.
const HL::PropertySet nothingPollable;

// One member's value in the device JSON: null, a scalar, a text, or a tree for the few
// members that are arrays or objects.
using Leaf = std::variant<std::monostate, bool, int, double, std::string_view, Json::Value>;

// Empties the leaf: a tree is moved out of it rather than copied.
Json::Value toValue(Leaf&& leaf)
{
    struct {
        Json::Value operator()(std::monostate) const { return Json::Value(); }
        Json::Value operator()(bool value) const { return Json::Value(value); }
        Json::Value operator()(int value) const { return Json::Value(value); }
        Json::Value operator()(double value) const { return Json::Value(value); }
        Json::Value operator()(std::string_view text) const
        {
            // Built from both ends, since a view need not end in a zero byte.
            return Json::Value(text.data(), text.data() + text.size());
        }
        // Takes a non-const reference, which binds because the leaf is visited as an lvalue below;
        // a const parameter would turn the move into a copy.
        Json::Value operator()(Json::Value& value) const { return std::move(value); }
    } const visitor;
    return std::visit(visitor, leaf);
}

// What toJsonText writes for toValue(leaf).
void appendLeaf(const Leaf& leaf, std::string& out)
{
    // Each overload has to write what its counterpart in toValue would give, or the text and the
    // tree of one device would differ.
    struct {
        std::string& out;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool value) const { out += value ? "true" : "false"; }
        void operator()(int value) const { HL::appendJsonNumber(std::int64_t{value}, out); }
        void operator()(double value) const { HL::appendJsonNumber(value, out); }
        void operator()(std::string_view text) const { HL::appendJsonString(text, out); }
        void operator()(const Json::Value& value) const { HL::appendJsonText(value, out); }
    } const visitor{out};
    std::visit(visitor, leaf);
}

// The members of "param", in the order of their names: the order in which the tree writes
// them.
enum class ParamMember : std::uint8_t {
    // Enumerator and name share an index, so a new member goes into both lists at its sorted
    // place. Capital letters sort before small ones, which puts UV first.
    UV, alarms, autoLock, batteryLevel, batteryPercentage, color,
    dimValue, energy, humidity, illuminance, lockState, meterWattage,
    moveState, openState, position, power, presence, shutterState,
    siren, smoke, supportedAlarms, supportedThermostatModes, target, targetTemperature,
    temperature, thermostatMode, timestamp, waterHeaterMode, waterLeakage, wattage,
    zwaveConfigParameters,
    count
};

// A forgotten name leaves an empty view at the end, which the checks below reject at compile time;
// a surplus name does not fit the array.
constexpr std::array<std::string_view, static_cast<std::size_t>(ParamMember::count)> paramNames{
    "UV", "alarms", "autoLock", "batteryLevel", "batteryPercentage", "color",
    "dimValue", "energy", "humidity", "illuminance", "lockState", "meterWattage",
    "moveState", "openState", "position", "power", "presence", "shutterState",
    "siren", "smoke", "supportedAlarms", "supportedThermostatModes", "target", "targetTemperature",
    "temperature", "thermostatMode", "timestamp", "waterHeaterMode", "waterLeakage", "wattage",
    "zwaveConfigParameters"};

// writeChanges searches the names by bisection and writeWhere writes them by index, so both need
// this order.
static_assert(std::is_sorted(paramNames.begin(), paramNames.end()), "the rows follow the names' order");
// Written as they are: no name holds a byte that JSON escapes.
static_assert(std::all_of(paramNames.begin(), paramNames.end(), [](std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}));

std::string_view paramName(ParamMember member) { return paramNames[static_cast<std::size_t>(member)]; }

// The "param" members and the "supports" entries of the tree form.
class TreeMembers {
public:
    explicit TreeMembers(Json::Value& object) : object_(object) {}
    void set(ParamMember member, Leaf leaf) { object_[std::string(paramName(member))] = toValue(std::move(leaf)); }

private:
    Json::Value& object_;
};

class TreeList {
public:
    explicit TreeList(Json::Value& array) : array_(array) {}
    void add(const char* name) { array_.append(name); }

private:
    Json::Value& array_;
};

// The same members as text: each member's last value text, written in the order of the
// names without sorting them.
class TextMembers {
public:
    TextMembers() { texts_.reserve(256); }

    void set(ParamMember member, const Leaf& leaf)
    {
        // A member set twice keeps its last value: the span moves to the new text and the old
        // bytes stay behind unused. With the batteryLevel and batteryPercentage capabilities both
        // present, batteryLevel is set twice this way.
        Span& span = spans_[static_cast<std::size_t>(member)];
        span.begin = texts_.size();
        // Writes at least one byte for every leaf, "null" included, so a set member never has an
        // empty span.
        appendLeaf(leaf, texts_);
        span.end = texts_.size();
    }

    void write(std::string& out) const
    {
        writeWhere(out, [](std::size_t) { return true; });
    }

    // The members of the changed properties that the object holds.
    void writeChanges(const HL::PropertySet& changed, std::string& out) const
    {
        // Indexed like paramNames; a property without a member of that name is passed over, and an
        // empty set gives {}.
        std::array<bool, paramNames.size()> wanted{};
        for (Property property : changed) {
            const HL::CStringView name = propertyName(property);
            const std::string_view text(name.data(), name.size());
            // Finds the first name not less than the text, so equality still has to be tested: a
            // name such as power2 would land on presence, index 16.
            const auto found = std::lower_bound(paramNames.begin(), paramNames.end(), text);
            if (found != paramNames.end() && *found == text) wanted[found - paramNames.begin()] = true;
        }
        writeWhere(out, [&wanted](std::size_t index) { return wanted[index]; });
    }

private:
    // Where a member's value text lies in texts_; empty for a member not set.
    struct Span {
        // Offsets rather than views, because texts_ may move its storage as it grows.
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    template <typename Wanted>
    void writeWhere(std::string& out, Wanted wanted) const
    {
        // Walks the spans in index order, whatever order they were set in: power set to on, then
        // dimValue to 40, gives {"dimValue":40,"power":"on"}.
        out += '{';
        bool first = true;
        for (std::size_t index = 0; index < spans_.size(); ++index) {
            const Span& span = spans_[index];
            if (span.begin == span.end || !wanted(index)) continue;
            // The comma depends on the members written, not on the index, as the first ones may be
            // skipped.
            out += first ? "\"" : ",\"";
            first = false;
            out += paramNames[index];
            out += "\":";
            out.append(texts_, span.begin, span.end - span.begin);
        }
        out += '}';
    }

    std::array<Span, paramNames.size()> spans_{};
    std::string texts_;
};

class TextList {
public:
    void add(std::string_view name)
    {
        // A size of 1 means only the opening bracket is there, so the first entry gets no comma.
        text_ += text_.size() == 1 ? "" : ",";
        HL::appendJsonString(name, text_);
    }
    const std::string& close()
    {
        // Call close once, after the last add: each call appends another bracket.
        text_ += ']';
        return text_;
    }

private:
    std::string text_ = "[";
};

template <typename Value>
Leaf readOrNull(const Device& device, bool (Device::*read)(Value&) const)
{
    Value value{};
    // A failed read gives null, not the value-initialised value, so the app can tell no reading
    // from 0 or false.
    if (!(device.*read)(value)) return {};
    return value;
}

Leaf percentOrNull(std::optional<int> percent)
{
    return percent ? Leaf(*percent) : Leaf();
}

// -500 is the sensors' "no value".
Leaf temperatureOrNull(const Device& device, bool (Device::*read)(double&) const)
{
    double value = 0;
    // The negated comparison also turns NaN into null: -500 and below are dropped, -499.5 is
    // shown.
    if (!(device.*read)(value) || !(value > -500)) return {};
    return value;
}

template <typename State>
Leaf stateOrNull(const Device& device, bool (Device::*read)(State&) const, Leaf (*name)(State))
{
    State state{};
    // Null has two sources: a failed read, or a state for which the name function has no text.
    return (device.*read)(state) ? name(state) : Leaf();
}

Leaf onOff(bool on)
{
    // The explicit view matters: a bare const char* can convert to the variant's bool alternative
    // instead of its text.
    return std::string_view(on ? "on" : "off");
}

Leaf openClosed(bool open)
{
    return std::string_view(open ? "open" : "closed");
}

Leaf lockName(LockState state)
{
    switch (state) {
    case LockState::unlocked:
        return std::string_view("unlocked");
    case LockState::locked:
        return std::string_view("locked");
    }
    // Reached for a value outside the named states, which is shown as null.
    return {};
}

Leaf autoLockName(AutoLockState state)
{
    switch (state) {
    case AutoLockState::on:
        return std::string_view("on");
    case AutoLockState::off:
        return std::string_view("off");
    }
    return {};
}

Leaf batteryName(BatteryLevel level)
{
    switch (level) {
    case BatteryLevel::ok:
        return std::string_view("ok");
    case BatteryLevel::low:
        return std::string_view("low");
    default:
        return {};
    }
}

Leaf sirenName(SirenState state)
{
    switch (state) {
    case SirenState::silence:
        return std::string_view("silence");
    case SirenState::sounding:
        return std::string_view("sounding");
    }
    return {};
}

Leaf moveStateName(SimpleBlindMoveState state)
{
    return toJson(state);
}

Leaf shutterStateName(ShutterState state)
{
    return toJson(state);
}

Leaf colorJson(const Device& device)
{
    ColorState color;
    if (!device.color(color)) return {};
    Json::Value components(Json::arrayValue);
    // Position alone tells the components apart: pure red at full strength is [0,0,255,0,0].
    for (uint8_t component : {color.warmW, color.coldW, color.red, color.green, color.blue}) {
        components.append(int{component});
    }
    return components;
}

// A view into the driver's own text, valid while the member is written.
Leaf thermostatModeJson(const Device& device)
{
    HL::StringView mode;
    if (!device.thermostatMode(mode) || mode.empty()) return {};
    return std::string_view(mode.data(), mode.size());
}

Leaf supportedModesJson(const Driver* driver)
{
    Json::Value modes(Json::arrayValue);
    const auto* thermostat = driver ? driver->as<Driver::Thermostat>() : nullptr;
    // Without a thermostat the list is empty, not null.
    if (!thermostat) return modes;
    for (const std::string& mode : thermostat->supportedModes()) modes.append(mode);
    return modes;
}

Leaf zwaveParametersJson(const Driver* driver)
{
    const auto* configurable = driver ? driver->as<Driver::ZWaveConfigurable>() : nullptr;
    if (!configurable) return Json::Value(Json::arrayValue);
    return VeskZwaveParameter::listToJson(configurable->configParameters());
}

Leaf waterHeaterModeJson(const Driver* driver)
{
    const VeskDriver* vesk = driver ? driver->vesk() : nullptr;
    // Null stands for a missing driver or one that is not a Vesk driver.
    if (!vesk) return {};
    const HL::StringView mode = vesk->waterHeaterMode();
    return std::string_view(mode.data(), mode.size());
}

template <typename Members>
void writeAlarms(const Device& device, Members& param)
{
    // Both start as null and are shown as null without a Vesk driver; with one, a single call
    // fills them together.
    Json::Value supported;
    Json::Value active;
    if (const VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr)
        vesk->alarmState().toJson(supported, active);
    param.set(ParamMember::supportedAlarms, std::move(supported));
    param.set(ParamMember::alarms, std::move(active));
}

// Writes the members of one capability into "param" (or an entry into "supports"): the one
// description of both forms of the device JSON.
template <typename Members, typename List>
void writeCapability(const Device& device, Capability capability, Members& param, List& supports)
{
    // Runs once for each capability, so a member appears only when the driver claims a capability
    // behind it; whether it then holds a value or null depends on the read.
    switch (capability) {
    case Capability::clear:
        supports.add("clear");
        break;
    case Capability::poll:
        // Listed only when the driver names at least one property to poll.
        if (!device.pollable().empty()) supports.add("poll");
        break;
    case Capability::alarms:
        writeAlarms(device, param);
        break;
    case Capability::powerSwitch:
        param.set(ParamMember::power, stateOrNull(device, &Device::power, onOff));
        break;
    case Capability::dimmer:
        // Shown as 0 to 100 whatever the driver's own range is.
        param.set(ParamMember::dimValue, percentOrNull(device.levelInfo(&Device::dimValue, &Device::dimmerRange)));
        break;
    case Capability::temperature:
        param.set(ParamMember::temperature, temperatureOrNull(device, &Device::temperature));
        break;
    case Capability::presence:
        param.set(ParamMember::presence, readOrNull(device, &Device::presence));
        break;
    case Capability::illuminance:
        param.set(ParamMember::illuminance, readOrNull(device, &Device::illuminance));
        break;
    case Capability::openState:
        param.set(ParamMember::openState, stateOrNull(device, &Device::openState, openClosed));
        break;
    case Capability::smoke:
        param.set(ParamMember::smoke, readOrNull(device, &Device::smoke));
        break;
    case Capability::simpleBlind:
        param.set(ParamMember::shutterState, stateOrNull(device, &Device::shutterState, shutterStateName));
        param.set(ParamMember::moveState, stateOrNull(device, &Device::moveState, moveStateName));
        break;
    case Capability::blind:
        param.set(ParamMember::position, percentOrNull(device.levelInfo(&Device::position, &Device::blindRange)));
        param.set(ParamMember::target, percentOrNull(device.levelInfo(&Device::target, &Device::blindRange)));
        break;
    case Capability::wattage:
        param.set(ParamMember::wattage, readOrNull(device, &Device::wattage));
        break;
    case Capability::energy:
        param.set(ParamMember::energy, readOrNull(device, &Device::energy));
        break;
    case Capability::waterLeakage:
        param.set(ParamMember::waterLeakage, readOrNull(device, &Device::waterLeakage));
        break;
    case Capability::targetTemperature:
        param.set(ParamMember::targetTemperature, temperatureOrNull(device, &Device::targetTemperature));
        break;
    case Capability::lockState:
        param.set(ParamMember::lockState, stateOrNull(device, &Device::lockState, lockName));
        break;
    case Capability::autoLock:
        param.set(ParamMember::autoLock, stateOrNull(device, &Device::autoLock, autoLockName));
        break;
    case Capability::batteryLevel:
        param.set(ParamMember::batteryLevel, stateOrNull(device, &Device::batteryLevel, batteryName));
        break;
    case Capability::batteryPercentage:
        param.set(ParamMember::batteryPercentage, readOrNull(device, &Device::batteryPercentage));
        // Device::batteryLevel falls back to the percentage when the driver reports no level: 15
        // gives low, 16 gives ok.
        param.set(ParamMember::batteryLevel, stateOrNull(device, &Device::batteryLevel, batteryName));
        break;
    case Capability::humidity:
        param.set(ParamMember::humidity, readOrNull(device, &Device::humidity));
        break;
    case Capability::color:
        param.set(ParamMember::color, colorJson(device));
        break;
    case Capability::thermostatMode:
        param.set(ParamMember::thermostatMode, thermostatModeJson(device));
        param.set(ParamMember::supportedThermostatModes, supportedModesJson(device.driver().get()));
        break;
    case Capability::waterHeaterMode:
        param.set(ParamMember::waterHeaterMode, waterHeaterModeJson(device.driver().get()));
        break;
    case Capability::uv:
        param.set(ParamMember::UV, readOrNull(device, &Device::uv));
        break;
    case Capability::meterWattage:
        // The same reading as wattage, under another member name.
        param.set(ParamMember::meterWattage, readOrNull(device, &Device::wattage));
        break;
    case Capability::siren:
        param.set(ParamMember::siren, stateOrNull(device, &Device::sirenState, sirenName));
        break;
    case Capability::zwaveConfiguration:
        param.set(ParamMember::zwaveConfigParameters, zwaveParametersJson(device.driver().get()));
        break;
    default:
        break; // 7, 12 and 30 show nothing
    }
}

// "timestamp" (a Vesk driver's last report) and the capabilities' members.
template <typename Members, typename List>
void writeParam(const Device& device, Members& param, List& supports)
{
    if (const VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr) {
        char buffer[64];
        // The text may lie in buffer, so it has to be consumed within this block; both kinds of
        // set copy it at once.
        const std::optional<std::string_view> stamp = TimeStamp::text(vesk->timestamp(), buffer);
        // Null for a Vesk driver whose stamp has no text; other drivers get no timestamp member at
        // all.
        param.set(ParamMember::timestamp, stamp ? Leaf(*stamp) : Leaf());
    }
    // Without a driver the set is empty, so param and supports stay empty.
    for (Capability capability : device.capabilities()) writeCapability(device, capability, param, supports);
}

template <typename Interface>
std::optional<LevelRange> rangeOf(const Driver* driver, Capability capability)
{
    // The claimed capability and the implemented interface are both required; a driver with just
    // one of them has no range, and its level is shown as null.
    if (!driver || !driverHasCapability(*driver, capability)) return std::nullopt;
    const auto* levels = driver->as<Interface>();
    if (!levels) return std::nullopt;
    return levels->levelRange();
}

// A node's product identifies a device of a Vesk thing better than the driver's model name:
// its product hash ("model", null when the adapter gave none) and its product name
// ("modelAlias", only when given). Other devices show their own model.
void writeModel(const std::string& model, const Thing* thing, Json::Value& json)
{
    const VeskThing* vesk = thing ? thing->vesk() : nullptr;
    if (!vesk) {
        json["model"] = model;
        return;
    }
    json["model"] = vesk->productHash().empty() ? Json::Value() : Json::Value(vesk->productHash());
    if (!vesk->productName().empty()) json["modelAlias"] = vesk->productName();
}

// The same members as text, "model" and "modelAlias" next to each other as in the tree.
void appendModel(const std::string& model, const Thing* thing, std::string& out)
{
    out += R"("model":)";
    const VeskThing* vesk = thing ? thing->vesk() : nullptr;
    if (!vesk) {
        HL::appendJsonString(model, out);
    } else if (vesk->productHash().empty()) {
        out += "null";
    } else {
        HL::appendJsonString(vesk->productHash(), out);
    }
    // Tested again because the branches above do not return for a device without a Vesk thing.
    if (vesk && !vesk->productName().empty()) {
        out += R"(,"modelAlias":)";
        HL::appendJsonString(vesk->productName(), out);
    }
}

// A pointer tells an absent object from one whose id is 0.
void appendIdOrNull(const std::int64_t* id, std::string& out)
{
    if (id) {
        HL::appendJsonNumber(*id, out);
    } else {
        out += "null";
    }
}

} // namespace

Json::Value Device::toJson(bool withServices) const
{
    // Locked once and held to the end, so that room and thing stay alive and each use below sees
    // the same answer.
    const std::shared_ptr<Thing> lockedThing = thing_.lock();
    const std::shared_ptr<Room> lockedRoom = room_.lock();

    Json::Value json(Json::objectValue);
    // Converted explicitly: int64_t may be a type for which Json::Value has no exact constructor,
    // which would make the call ambiguous.
    json["id"] = Json::Int64(id_);
    json["functionality"] = functionalityToJson(functionality_.value());
    json["type"] = deviceType_.json();
    json["room"] = lockedRoom ? Json::Value(Json::Int64(lockedRoom->id())) : Json::Value();
    json["thing"] = lockedThing ? Json::Value(Json::Int64(lockedThing->id())) : Json::Value();
    json["client"] = clientData_.json();
    json["lrn"] = isLearned();
    json["problem"] = problemFlags_ != 0;
    // A snapshot from construction or the last servicesJson() call, not read from the thing here.
    if (withServices) json["services"] = cachedServices_;
    if (lockedThing) {
        // The first access creates the member, so it is absent when the thing is gone.
        Json::Value& vesk = json["vesk"];
        vesk["adapter"] = lockedThing->address().adapter();
        vesk["address"] = lockedThing->address().address();
        vesk["group"] = group_;
    }
    writeModel(model_, lockedThing.get(), json);
    // The references into json stay valid as members are added, since Json::Value keeps them in a
    // map.
    TreeList supports(json["supports"] = Json::Value(Json::arrayValue));
    TreeMembers param(json["param"] = Json::Value(Json::objectValue));
    writeParam(*this, param, supports);
    return json;
}

// toJson's text, members in the order of their names as the tree writes them.
Device::JsonText Device::toJsonText(bool withServices, const HL::PropertySet& changed) const
{
    const std::shared_ptr<Thing> lockedThing = thing_.lock();
    const std::shared_ptr<Room> lockedRoom = room_.lock();
    // One pass over the capabilities fills both; they are gathered first because param and
    // supports lie apart in the output.
    TextMembers param;
    TextList supports;
    writeParam(*this, param, supports);

    JsonText text;
    std::string& out = text.json;
    out.reserve(512);
    // From here each member is written by hand at its alphabetical place: client, functionality,
    // id, lrn, model, param, problem, room, services, supports, thing, type, vesk. A member added
    // to toJson needs its line here at the matching place, or the two forms differ.
    out += R"({"client":)";
    out += clientData_.jsonText();
    out += R"(,"functionality":)";
    if (const char* name = functionalityJsonName(functionality_.value())) {
        HL::appendJsonString(name, out);
    } else {
        out += "null";
    }
    out += R"(,"id":)";
    HL::appendJsonNumber(id_, out);
    out += R"(,"lrn":)";
    out += isLearned() ? "true" : "false";
    out += ',';
    appendModel(model_, lockedThing.get(), out);
    out += R"(,"param":)";
    param.write(out);
    out += R"(,"problem":)";
    out += problemFlags_ != 0 ? "true" : "false";
    out += R"(,"room":)";
    const std::int64_t roomId = lockedRoom ? lockedRoom->id() : 0;
    appendIdOrNull(lockedRoom ? &roomId : nullptr, out);
    if (withServices) {
        out += R"(,"services":)";
        HL::appendJsonText(cachedServices_, out);
    }
    out += R"(,"supports":)";
    out += supports.close();
    out += R"(,"thing":)";
    const std::int64_t thingId = lockedThing ? lockedThing->id() : 0;
    appendIdOrNull(lockedThing ? &thingId : nullptr, out);
    out += R"(,"type":)";
    out += deviceType_.jsonText();
    if (lockedThing) {
        out += R"(,"vesk":{"adapter":)";
        HL::appendJsonString(lockedThing->address().adapter(), out);
        out += R"(,"address":)";
        HL::appendJsonString(lockedThing->address().address(), out);
        out += R"(,"group":)";
        HL::appendJsonString(group_, out);
        out += '}';
    }
    out += '}';

    // Taken from the values already gathered above, so the changes agree with the full text and
    // the driver is not asked again.
    param.writeChanges(changed, text.changes);
    return text;
}

// Turns a driver's raw level into 0 to 100, or nothing when there is no reading, no usable range
// or a level outside it.
std::optional<int> Device::levelInfo(IntRead valueRead, RangeRead rangeRead) const
{
    int raw = 0;
    if (!(this->*valueRead)(raw)) return std::nullopt;
    const std::optional<LevelRange> range = (this->*rangeRead)();
    // A range with min equal to max would divide by zero below.
    if (!range || range->min >= range->max || !range->contains(raw)) return std::nullopt;
    // The ends are settled first and exactly: a light at 1 of 255 shows 1, not 0, and so is not
    // taken for off.
    if (raw == range->min) return 0;
    if (raw == range->max) return 100;
    // Widened first, since max minus min may not fit an int.
    const int64_t span = int64_t{range->max} - range->min;
    // Ranges already in percent steps keep them: in 0 to 99, 50 stays 50 and 98 stays 98, while
    // the end, 99, became 100 above.
    if (span == 99 || span == 100) return raw - range->min;
    // Every level strictly between the ends maps to 1 to 99.
    const uint64_t offset = static_cast<uint64_t>(int64_t{raw} - range->min);
    // In a range of 0 to 255, 1 gives 1, 128 gives 12672 / 255 + 1 = 50 and 254 gives 99. The
    // offset is at most span - 1, so the quotient stays below 99 before the 1 is added.
    return static_cast<int>(offset * 99 / static_cast<uint64_t>(span) + 1);
}

std::optional<LevelRange> Device::dimmerRange() const
{
    return rangeOf<Driver::Dimmer>(driver_.get(), Capability::dimmer);
}

std::optional<LevelRange> Device::blindRange() const
{
    return rangeOf<Driver::Blind>(driver_.get(), Capability::blind);
}

const HL::PropertySet& Device::pollable() const
{
    const auto* poll = driver_ ? driver_->as<Driver::Poll>() : nullptr;
    return poll ? poll->pollable() : nothingPollable;
}

// Works from its arguments alone, because the constructor calls it while members are still being
// initialised; thing_ and group_ must be ready before cachedServices_.
Json::Value Device::serviceJson(const std::weak_ptr<Thing>& thing, HL::TemporaryStringView group)
{
    Json::Value services(Json::objectValue);
    const std::shared_ptr<Thing> lockedThing = thing.lock();
    // A thing that is gone gives an empty object, not null.
    if (!lockedThing) return services;
    for (const VeskService& service : lockedThing->services()) {
        if (!service.inGroup(group)) continue;
        Json::Value entry(Json::objectValue);
        entry["addr"] = service.address().toString();
        Json::Value& interfaces = entry["intf"] = Json::Value(Json::arrayValue);
        for (const std::string& interface : service.interfaces()) interfaces.append(interface);
        // A null props turns into an object once the role is written into it.
        Json::Value& props = entry["props"] = HL::toJsonValue(service.props());
        // An adapter's props of another type are shown as they came, without the role.
        if (lockedThing->isMainSensor(service) && (props.isObject() || props.isNull())) props["thing_role"] = "main";
        entry["enabled"] = service.isEnabled();
        // Keyed by name, so of two services in the group with one name the later replaces the
        // earlier.
        services[service.name().toString()] = std::move(entry);
    }
    return services;
}

void Device::servicesJson()
{
    // Has to run when the thing's services change, because the device JSON shows the cache. The
    // new tree is complete before the swap, and the old one is freed when this method ends.
    Json::Value services = serviceJson(thing_, group_);
    cachedServices_.swap(services);
}
