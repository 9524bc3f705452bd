// Set requests: the whole request is validated first, then applied member by member in
// byte order of the member names; the first member that fails answers and stops the rest.
#include "data/device.h"

#include <algorithm>
#include <array>
#include <string>

#include "data/device/BlindStateNames.h"
#include "data/room.h"
#include "driver/Delegate.h"
#include "util/Json.h"
#include "property/PropertyList.h"
#include "vesk/VeskDriver.h"
#include "vesk/VeskZwaveParameter.h"

namespace {

// A value that is no string gives false before jsonStringView sees it, so the lockState, autoLock
// and siren validators need no type check of their own.
bool isOneOf(const Json::Value& value, HL::TemporaryStringView a, HL::TemporaryStringView b)
{
    if (!value.isString()) return false;
    const HL::TemporaryStringView text = HL::jsonStringView(value);
    return text == a || text == b;
}

// isInt has to come first, because asInt fails on strings, arrays and numbers that do not fit an
// int. The ends 0 and 255 both pass.
bool isColorComponent(const Json::Value& value)
{
    return value.isInt() && value.asInt() >= 0 && value.asInt() <= 255;
}

// Expects an array that validateColor has accepted. The elements go into ColorState by position,
// so a change to the order of its parts changes which light each number drives; colorJson writes
// them out as warmW, coldW, red, green, blue.
ColorState colorOf(const Json::Value& value)
{
    // For validated components the mask changes nothing, 255 & 0xFF stays 255; it keeps the
    // narrowing to uint8_t explicit.
    auto byte = [&](Json::ArrayIndex index) { return static_cast<uint8_t>(value[index].asInt() & 0xFF); };
    return ColorState{byte(0), byte(1), byte(2), byte(3), byte(4)};
}

} // namespace

// One member of a set request: how it is checked and how it is carried out.
struct DeviceSetMember {
    // The exact key of the request; findMember compares it as it stands.
    HL::CStringView name;
    // When this gives false, validateSet returns without adding a text, so the validator has to
    // see to the answer itself. It must not change the device, because a later member can still
    // refuse the whole request.
    bool (*validate)(Device& device, const Json::Value& value, Message* request);
    // Runs in set only after every member has passed validation, so it may rely on the type and
    // range its validator checked.
    bool (*apply)(Device& device, const Json::Value& value, Message* request);
    const char* failure; // answered when apply gives false
};

namespace {

// Callers return this result as their own failure, which rests on respondErrorIfUnanswered giving
// false.
bool failSet(Message* request, HL::TemporaryStringView text)
{
    return respondErrorIfUnanswered(request, text);
}

// Joined with && this makes a chain that stops at the first failed check, so one text is answered.
// The condition is an argument and is evaluated before the call, so it must be valid to compute at
// that point in the chain.
bool require(bool ok, Message* request, HL::TemporaryStringView text)
{
    return ok || failSet(request, text);
}

// The order runs from device to type to content, so each text names the first thing that is wrong:
// 1 gets "power must be a string", while "dim" passes that and gets "power must be on or off".
bool validatePower(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::powerSwitch), request,
                   "This device does not have the capability to set power") &&
           require(value.isString(), request, "power must be a string") &&
           require(isOneOf(value, "on", "off"), request, "power must be on or off");
}

// The integer check stands first because asInt is called further down. The range is dereferenced
// only after has_value has passed, which the && guarantees.
bool validateDimValue(Device& device, const Json::Value& value, Message* request)
{
    if (!require(value.isInt(), request, "dimValue must be an integer")) return false;
    const std::optional<LevelRange> range = device.dimmerRange();
    return require(range.has_value(), request, "This device is not dimmable") &&
           LevelRange::check("dimValue", *range, value.asInt(), request);
}

// Only asks whether the list can be parsed; the parsed set is dropped, and applyClear parses the
// same value again.
bool validatePropertyList(const Json::Value& value, Message* request)
{
    return parsePropertyList(value, request).has_value();
}

bool validateClear(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::clear), request, "this device can not be cleared") &&
           validatePropertyList(value, request);
}

bool validatePoll(Device& device, const Json::Value& value, Message* request)
{
    if (!require(device.hasCapability(Capability::poll), request, "this device can not be polled")) return false;
    const std::optional<HL::PropertySet> wanted = parsePropertyList(value, request);
    if (!wanted) return false;
    const HL::PropertySet& pollable = device.pollable();
    // A request for all properties is not compared bit by bit: one pollable property is enough for
    // it to pass.
    if (wanted->isAll()) return require(!pollable.empty(), request, "no property of this device is pollable");
    // A subset test: adding the wanted bits to the pollable ones must change nothing. With
    // pollable 0110, wanted 0010 gives 0110 and passes, while wanted 1010 gives 1110 and is
    // refused. One property that cannot be polled therefore refuses the whole list.
    return require((wanted->mask() | pollable.mask()) == pollable.mask(), request, "cannot poll those");
}

// Works like validateDimValue but with the range of the blind, so a device without one is refused
// before the range is dereferenced.
bool validatePosition(Device& device, const Json::Value& value, Message* request)
{
    if (!require(value.isInt(), request, "position must be an integer")) return false;
    const std::optional<LevelRange> range = device.blindRange();
    return require(range.has_value(), request, "This device does not support the 'position' property.") &&
           LevelRange::check("position", *range, value.asInt(), request);
}

// moveStateFromJson is taken to have failed when it gives none, so none can not be requested.
// applyMoveState converts the value a second time and, within set, gets one of the other states.
bool validateMoveState(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::simpleBlind), request, "the driver does not support moveState") &&
           require(moveStateFromJson(value) != SimpleBlindMoveState::none, request, "moveState has invalid value");
}

// Has no path that succeeds: the capability only decides which of the two texts is answered.
// Within set the table's refuseReadOnly is therefore not reached.
bool validateShutterState(Device& device, const Json::Value&, Message* request)
{
    return require(device.hasCapability(Capability::simpleBlind), request,
                   "the driver does not support shutterState") &&
           failSet(request, "shutterState is read only");
}

bool validateRunning(Device& device, const Json::Value& value, Message* request)
{
    const bool blind = device.hasCapability(Capability::blind) || device.hasCapability(Capability::simpleBlind);
    // isBool is needed next to asBool, because asBool converts other types: without it null or 0
    // would count as false and pass.
    return require(blind, request, "this device cannot be running") &&
           require(value.isBool() && !value.asBool(), request, "running must be false");
}

// Both accepted words matter to applyLockState, which compares with "locked" alone and takes
// anything else as unlocked.
bool validateLockState(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::lockState), request, "this device is not a lock") &&
           require(isOneOf(value, "locked", "unlocked"), request, "invalid door lock state");
}

bool validateAutoLock(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::autoLock), request, "this device has no autolock") &&
           require(isOneOf(value, "on", "off"), request, "invalid auto lock state");
}

bool validateColor(Device& device, const Json::Value& value, Message* request)
{
    if (!require(device.hasCapability(Capability::color), request, "this device cannot switch color")) return false;
    // The array test is not implied by the size, since an object with five members also has size
    // 5.
    if (!require(value.isArray() && value.size() == 5, request, "value of color must be an array with size 5")) {
        return false;
    }
    // The first bad component ends the loop and refuses the whole color: [0, 0, 255, 256, 0] fails
    // at the fourth element.
    for (const Json::Value& component : value) {
        if (!isColorComponent(component)) {
            return failSet(request, "All members in color array must be integers in range 0..255");
        }
    }
    return true;
}

bool validateThermostatMode(Device& device, const Json::Value& value, Message* request)
{
    if (!require(device.hasCapability(Capability::thermostatMode), request, "this device has no thermostat mode")) {
        return false;
    }
    // The cast gives null for a missing driver as well as for one that is no Thermostat. Either
    // way offered stays false and the request ends as an invalid mode.
    const auto* thermostat = dynamic_cast<const Driver::Thermostat*>(device.driver().get());
    bool offered = false;
    if (value.isString() && thermostat) {
        const HL::TemporaryStringView wanted = HL::jsonStringView(value);
        // The modes come from the driver at the time of the request, and a mode has to match one
        // of them exactly. Once offered is true, the || skips further comparisons.
        for (const std::string& mode : thermostat->supportedModes()) offered = offered || wanted == mode;
    }
    return require(offered, request, "invalid thermostat mode");
}

// The water heater is a service of the Vesk driver, which no other driver has.
bool validateWaterHeaterMode(Device& device, const Json::Value& value, Message* request)
{
    const VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr;
    // The || chain keeps the order: the service is asked for only after the first require has
    // shown that vesk is not null.
    if (!require(vesk && device.hasCapability(Capability::waterHeaterMode), request,
                 "this device does not support waterHeaterMode") ||
        !require(vesk->waterHeaterModeService() != nullptr, request, "this device cannot set waterHeaterMode")) {
        return false;
    }
    // A value that is no string becomes an empty view, which the emptiness test below refuses even
    // if the driver listed an empty mode name.
    const HL::TemporaryStringView wanted = value.isString() ? HL::jsonStringView(value) : HL::TemporaryStringView();
    const HL::View<std::string> offered = vesk->waterHeaterModes();
    const bool known = !wanted.empty() && std::any_of(offered.begin(), offered.end(),
                                                      [&](const std::string& mode) { return wanted == mode; });
    return require(known, request, "invalid waterHeaterMode");
}

bool validateSiren(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::siren), request, "this device has no siren") &&
           require(isOneOf(value, "sounding", "silence"), request, "invalid siren request");
}

// The parser gets the request along with the value, and its result is used here only as yes or no.
// applyZwaveParameter parses the value again to get the parameter itself.
bool validateZwaveParameter(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::zwaveConfiguration), request,
                   "this device is not a Z-Wave device") &&
           VeskZwaveParameter::parse(value, request).has_value();
}

// Same as validateZwaveParameter for a whole list, which has to parse as one before anything is
// applied.
bool validateZwaveParameters(Device& device, const Json::Value& value, Message* request)
{
    return require(device.hasCapability(Capability::zwaveConfiguration), request,
                   "this device is not a Z-Wave device") &&
           VeskZwaveParameter::parseList(value, request).has_value();
}

// Anything but "on" switches off, so this depends on validatePower having limited the value to the
// two words.
bool applyPower(Device& device, const Json::Value& value, Message*)
{
    return device.setPower(HL::jsonStringView(value) == HL::TemporaryStringView("on"));
}

// Hands on the integer that validateDimValue held against dimmerRange, with no scaling here.
bool applyDimValue(Device& device, const Json::Value& value, Message*)
{
    return device.dim(value.asInt());
}

bool applyClear(Device& device, const Json::Value& value, Message* request)
{
    // Parsed anew, because validation kept nothing. The check below guards the dereferences when
    // this is called without validation.
    const std::optional<HL::PropertySet> properties = parsePropertyList(value, request);
    if (!properties) return false;
    // Clearing everything also drops the collected device states, and does so before the driver is
    // asked: they stay cleared even if the driver then fails. A list of single properties leaves
    // them alone.
    if (properties->isAll()) device.states().clear();
    // The local shared_ptr keeps the driver alive until the delegated call has returned.
    std::shared_ptr<Driver> driver = device.driver();
    return delegateActuator(driver, &Driver::Clear::clear, *properties);
}

// The parsed set goes to the driver as it is; a request for all is not narrowed to pollable()
// here.
bool applyPoll(Device& device, const Json::Value& value, Message* request)
{
    const std::optional<HL::PropertySet> properties = parsePropertyList(value, request);
    if (!properties) return false;
    std::shared_ptr<Driver> driver = device.driver();
    return delegateActuator(driver, &Driver::Poll::poll, *properties);
}

bool applyPosition(Device& device, const Json::Value& value, Message*)
{
    return device.runBlind(value.asInt());
}

bool applyZwaveParameter(Device& device, const Json::Value& value, Message* request)
{
    // The view below points at this local optional as a list of one, so the single and the list
    // form share one setter. It is good only until this function returns.
    const std::optional<VeskZwaveParameter> parameter = VeskZwaveParameter::parse(value, request);
    return parameter && device.setZwaveConfigParameters(HL::View<VeskZwaveParameter>(&*parameter, 1));
}

// Without a parsed list the && ends before the dereference, and applyProperty answers the member's
// failure text.
bool applyZwaveParameters(Device& device, const Json::Value& value, Message* request)
{
    const auto parameters = VeskZwaveParameter::parseList(value, request);
    return parameters && device.setZwaveConfigParameters(HL::View<VeskZwaveParameter>(*parameters));
}

// Fills the apply slot of a member that can not be set, so the table needs no null function
// pointers and applyProperty no check for them.
bool refuseReadOnly(Device&, const Json::Value&, Message*)
{
    return false;
}

// Looks the driver up again and repeats the checks, so a missing or different driver gives false
// instead of a null dereference.
bool applyWaterHeaterMode(Device& device, const Json::Value& value, Message*)
{
    VeskDriver* vesk = device.driver() ? device.driver()->vesk() : nullptr;
    return value.isString() && vesk && vesk->setWaterHeaterMode(HL::jsonStringView(value).toString());
}

bool applyMoveState(Device& device, const Json::Value& value, Message*)
{
    return device.setMoveState(moveStateFromJson(value));
}

// "running": false asks a moving blind to stop; only a blind that takes move commands can.
bool applyRunning(Device& device, const Json::Value&, Message*)
{
    // The value goes unread, because validateRunning lets nothing but false through. Stopping is
    // expressed as a move state, the same path applyMoveState takes.
    return device.hasCapability(Capability::simpleBlind) && device.setMoveState(SimpleBlindMoveState::stopped);
}

// The comparison has just two outcomes, so any word other than "locked" would unlock;
// validateLockState keeps other words out.
bool applyLockState(Device& device, const Json::Value& value, Message*)
{
    const bool locked = HL::jsonStringView(value) == HL::TemporaryStringView("locked");
    return device.setLockState(locked ? LockState::locked : LockState::unlocked);
}

// As with the lock, anything but "on" means off, which validateAutoLock narrows to the word "off".
bool applyAutoLock(Device& device, const Json::Value& value, Message*)
{
    const bool on = HL::jsonStringView(value) == HL::TemporaryStringView("on");
    return device.setAutoLock(on ? AutoLockState::on : AutoLockState::off);
}

bool applyThermostatMode(Device& device, const Json::Value& value, Message*)
{
    return device.setThermostatMode(HL::jsonStringView(value));
}

bool applyColor(Device& device, const Json::Value& value, Message*)
{
    return device.setColor(colorOf(value));
}

bool applySiren(Device& device, const Json::Value& value, Message*)
{
    // The device holds its room weakly. The locked pointer keeps the room alive while its type is
    // read, and a device without a room uses a default RoomType.
    const std::shared_ptr<Room> room = device.room().lock();
    const HL::RoomType roomType = room ? room->type() : HL::RoomType();
    const HL::TemporaryStringView wanted = HL::jsonStringView(value);
    if (wanted == HL::TemporaryStringView("silence")) return device.silenceSiren(roomType);
    if (wanted == HL::TemporaryStringView("sounding")) return device.triggerSiren(HL::SirenMode::on, roomType);
    // Not reached from set, since validateSiren accepts just the two words above; it keeps an
    // unvalidated word from triggering anything.
    return false;
}

// In byte order of the names, which is also the order in which members arrive.
constexpr std::array<DeviceSetMember, 16> members{{
    {"autoLock", validateAutoLock, applyAutoLock, "Unable to set auto lock"},
    {"clear", validateClear, applyClear, "failed to clear"},
    {"color", validateColor, applyColor, "not able to switch color"},
    {"dimValue", validateDimValue, applyDimValue, "unable to dim"},
    {"lockState", validateLockState, applyLockState, "unable to set lock"},
    {"moveState", validateMoveState, applyMoveState, "unable to set moveState"},
    {"poll", validatePoll, applyPoll, "failed to poll"},
    {"position", validatePosition, applyPosition, "unable to run blind"},
    {"power", validatePower, applyPower, "unable to set power"},
    {"running", validateRunning, applyRunning, "unable to stop the blind"},
    {"shutterState", validateShutterState, refuseReadOnly, "attempted to set read only property shutterState"},
    {"siren", validateSiren, applySiren, "unable to set siren state"},
    {"thermostatMode", validateThermostatMode, applyThermostatMode, "Unable to set thermostat mode"},
    {"waterHeaterMode", validateWaterHeaterMode, applyWaterHeaterMode, "failed to set waterHeaterMode"},
    {"zwaveConfigParameter", validateZwaveParameter, applyZwaveParameter,
     "unable to set Z-Wave configuration parameter"},
    {"zwaveConfigParameters", validateZwaveParameters, applyZwaveParameters,
     "unable to set Z-Wave configuration parameters"},
}};

// A plain scan, so the lookup does not depend on the order of the table. The pointer leads into
// the constant table and stays valid for the life of the program; null means the name is unknown.
const DeviceSetMember* findMember(HL::TemporaryStringView name)
{
    for (const DeviceSetMember& member : members) {
        if (member.name == name) return &member;
    }
    return nullptr;
}

} // namespace

// Checks the request as a whole first and then member by member, stopping at the first refusal. An
// empty object passes, and set then succeeds without doing anything.
bool Device::validateSet(const Json::Value& param, Message* request)
{
    if (!driver_) return failSet(request, "Device model not implemented");
    // Has to precede the isMember calls, which JsonCpp allows on objects and null only.
    if (!param.isObject()) return failSet(request, "param must be an object for device set messages");
    // The pair is refused whatever the two values are: {"dimValue": 40, "power": "on"} fails
    // although each member could pass alone.
    if (param.isMember("dimValue") && param.isMember("power")) {
        return failSet(request, "cannot set both dimValue and power");
    }
    for (auto member = param.begin(); member != param.end(); ++member) {
        if (!validateMember(HL::jsonKeyView(member), *member, request)) return false;
    }
    return true;
}

// An unknown name is an error rather than ignored, so one misspelled member keeps the entire
// request from being applied.
bool Device::validateMember(HL::TemporaryStringView name, const Json::Value& value, Message* request)
{
    if (const DeviceSetMember* member = findMember(name)) return member->validate(*this, value, request);
    return failSet(request, "device has no property '" + name.toString() + "'");
}

// A true result sends no answer from here; only failures are answered on the way.
bool Device::set(const Json::Value& param, Message* request)
{
    if (!validateSet(param, request)) return false;
    // Nothing is rolled back: if "color" succeeds and "siren" then fails, the new color stays
    // although the request is answered with an error.
    for (auto member = param.begin(); member != param.end(); ++member) {
        if (!applyProperty(HL::jsonKeyView(member), *member, request)) return false;
    }
    return true;
}

// Does not validate. A caller other than set has to run validateMember first, because several
// apply functions read the value without checking its type.
bool Device::applyProperty(HL::TemporaryStringView name, const Json::Value& value, Message* request)
{
    const DeviceSetMember* member = findMember(name);
    // Gives false without an answer; within set the name was already found during validation.
    if (!member) return false;
    // The failure text is the fallback: it goes through respondErrorIfUnanswered, so an answer
    // given by the apply function itself comes first.
    return member->apply(*this, value, request) || failSet(request, member->failure);
}
