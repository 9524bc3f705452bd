// The adapter's reports of the driver's own services: the device's share, the cached state
// with one change notification per report, the stored state, the alarm channel and the raw
// forward to the app clients.
#include "vesk/VeskDriver.h"

#include "data/device.h"
#include "util/LogTags.h"
#include "vesk/VeskDriverEnvironment.h"
#include "vesk/VeskTopic.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string_view>

using HL::PropertySet;
using HL::TemporaryStringView;

namespace {

// Turns an adapter report into changes of the cached device state and passes on what changed.
// onEvent finds the service by address; alarm services go to onAlarmReport, the others through
// updateState, which picks a handler by service kind and report type. The handlers write the
// driver's members through assignTracked and gather the properties that differ in one PropertySet,
// so a report leads to at most one reportChanges call, and the changed properties are stored after
// it. A value that cannot be read leaves its member as it was. The raw payload goes to the clients
// last.
constexpr std::string_view binaryReport = "evt.binary.report";
constexpr std::string_view levelReport = "evt.lvl.report";
constexpr std::string_view alarmReport = "evt.alarm.report";
constexpr std::string_view meterReport = "evt.meter.report";
constexpr std::string_view sensorReport = "evt.sensor.report";
constexpr std::string_view lockReport = "evt.lock.report";
constexpr std::string_view modeReport = "evt.mode.report";
constexpr std::string_view setpointReport = "evt.setpoint.report";
constexpr std::string_view stateReport = "evt.state.report";
constexpr std::string_view colorReport = "evt.color.report";
constexpr std::string_view presenceReport = "evt.presence.report";
constexpr std::string_view openReport = "evt.open.report";
constexpr std::string_view configReport = "evt.config.report";
constexpr std::string_view errorReport = "evt.error.report";

// The limit itself still counts as low: 14 percent gives low, 15 gives ok.
constexpr int32_t lowBatteryAtMost = 14;
// The limit itself does not lift a low level set by an alarm: 50 percent leaves it low, 51 hands
// the level back to the percentage.
constexpr int32_t alarmLevelYieldsAbove = 50;

// The caller's word is put directly before "value", so it must be empty or end with a blank:
// "alarm " logs "Failed to parse VESK alarm value for service ...".
void logReadFailure(std::string_view what, const VeskMessage& message, const std::exception& error)
{
    HL::log(HL::LogLevel::error, HL::LogTag::veskDriver, "Failed to parse VESK ", what, "value for service ",
            message.serv, ": ", error.what());
}

// Reads "val" with one of the message's getters; a failure is logged and gives none.
template <typename Getter>
auto readValue(const VeskMessage& message, Getter getter) -> std::optional<decltype((message.*getter)())>
{
    try {
        // The getter is a pointer to a member function, so one try block serves getBool, getInt,
        // getFloat and getString. Exceptions not derived from std::exception still reach the
        // caller.
        return (message.*getter)();
    } catch (const std::exception& error) {
        logReadFailure("", message, error);
        return std::nullopt;
    }
}

// The comparison has to come before the assignment, or no change would ever be seen. A report that
// repeats the cached value adds nothing to the set, and this is what keeps repeats from being
// announced and stored again.
template <typename T>
void assignTracked(T& member, const T& value, Property property, PropertySet& changes)
{
    if (member != value) changes.add(property);
    member = value;
}

void updatePower(const VeskMessage& message, bool& member, PropertySet& changes)
{
    if (const std::optional<bool> value = readValue(message, &VeskMessage::getBool))
        assignTracked(member, *value, Property::power, changes);
}

void updateBool(const VeskMessage& message, bool& member, Property property, PropertySet& changes)
{
    if (const std::optional<bool> value = readValue(message, &VeskMessage::getBool))
        assignTracked(member, *value, property, changes);
}

// As with the other update helpers, a failed read leaves both the member and the change set
// untouched; the failure has then already been logged by readValue.
void updateString(const VeskMessage& message, std::string& member, Property property, PropertySet& changes)
{
    if (std::optional<std::string> value = readValue(message, &VeskMessage::getString))
        assignTracked(member, *value, property, changes);
}

// A stored NaN always counts as changed: NaN differs from everything.
void updateDouble(const VeskMessage& message, double& member, Property property, PropertySet& changes)
{
    if (const std::optional<double> value = readValue(message, &VeskMessage::getFloat))
        assignTracked(member, *value, property, changes);
}

// A message without a "unit" entry matches no unit, so callers that require one drop its reading.
// Case is ignored: "kwh" passes for "kWh".
bool hasUnit(const VeskMessage& message, TemporaryStringView unit)
{
    const auto entry = message.props.find("unit");
    return entry != message.props.end() && HL::equalsIgnoreCase(entry->second, unit);
}

// A whole, finite number: "nan" and "inf" convert but describe no temperature.
std::optional<double> parseTemperature(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an error left by an
    // earlier call would otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must have reached the end of the text, so "21.5" gives 21.5 while "21.5C" is
    // refused because the C is left over. A number outside the range of double is refused through
    // errno.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// One row translates a barrier's reported word into the two states it implies. While the barrier
// moves or rests part way, the shutter state is notKnown, since neither open nor closed is
// certain; only the move state then tells more.
struct BarrierState {
    HL::CStringLiteralView text;
    ShutterState shutter;
    SimpleBlindMoveState move;
};

constexpr BarrierState barrierStates[] = {
    {"open", ShutterState::open, SimpleBlindMoveState::stopped},
    {"closed", ShutterState::closed, SimpleBlindMoveState::stopped},
    {"stopped", ShutterState::notKnown, SimpleBlindMoveState::stopped},
    {"opening", ShutterState::notKnown, SimpleBlindMoveState::opening},
    {"closing", ShutterState::notKnown, SimpleBlindMoveState::closing},
};

// The pointer to member lets onColor write the matching component in a loop over the table. A
// further component needs only a row here for its reading, but also a place in the stored blob to
// last over a restart.
struct ColorKey {
    HL::CStringLiteralView name;
    uint8_t ColorState::*component;
};

constexpr ColorKey colorKeys[] = {
    {"red", &ColorState::red},       {"green", &ColorState::green},   {"blue", &ColorState::blue},
    {"warm_w", &ColorState::warmW}, {"cold_w", &ColorState::coldW},
};

BatteryLevel levelOfPercentage(int32_t percentage)
{
    return percentage <= lowBatteryAtMost ? BatteryLevel::low : BatteryLevel::ok;
}

} // namespace

// Reports with no device address, or with an address that none of the driver's services has, end
// here without any effect. For a known service the device's own hook runs first, before the cached
// state changes, and the clients get the payload last, when state and storage are up to date. The
// forward does not depend on the report being understood: unknown types and invalid alarm events
// are forwarded too.
void VeskDriver::onEvent(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    const HL::StringView address = deviceEventAddress(topic);
    if (address.empty()) return;
    const auto found = std::find_if(services_.begin(), services_.end(),
                                    [&](const VeskService& service) { return service.address() == address; });
    if (found == services_.end()) return;
    const VeskService& service = *found;

    device.onVeskEvent(service, message.type, payload, message);
    if (service.isAlarm()) {
        onAlarmReport(message);
    } else {
        // An error report from dev_sys must not count as a sign of life in the timestamp. Because
        // of the short circuit below, setToNow is then not even called, so timestamp_ keeps its
        // old value.
        const bool keepsTime = service.kind() == VeskServiceKind::dev_sys && message.type == errorReport;
        const bool timestampChanged = !keepsTime && timestamp_.setToNow();
        PropertySet changed;
        updateState(service, message, changed);
        closeDelivery(changed, timestampChanged);
    }
    environment_.forwardToClients(device, service, payload);
}

// Ends the handling of a report that is not an alarm. A timestamp that moved alone is stored
// without a notification, so a device repeating the same value does not announce a change each
// time. If something else changed as well, the timestamp joins the set and travels in the same
// notification.
void VeskDriver::closeDelivery(PropertySet& changed, bool timestampChanged)
{
    if (timestampChanged && changed.empty()) {
        storeState(Property::timestamp);
        return;
    }
    if (timestampChanged) changed.add(Property::timestamp);
    // The notification comes before storing. Both read the same set, so the timestamp must have
    // been added by now to be announced and stored.
    reportChanges(&device, changed);
    for (Property property : changed) storeState(property);
}

// Chooses by service kind first and then by report type, since types such as evt.lvl.report are
// shared: from out_lvl_switch it carries a level, from battery a percentage. Combinations without
// a branch change nothing, yet closeDelivery still runs for them and may store the new timestamp.
void VeskDriver::updateState(const VeskService& service, const VeskMessage& message, PropertySet& changed)
{
    const std::string& type = message.type;
    switch (service.kind()) {
    case VeskServiceKind::dev_sys:
        if (isZwave_ && type == configReport) onConfigReport(message, changed);
        return;
    case VeskServiceKind::out_bin_switch:
        if (type == binaryReport) updatePower(message, power_, changed);
        return;
    case VeskServiceKind::out_lvl_switch:
        if (type == levelReport) {
            onLevelReport(message, changed);
        } else if (type == binaryReport && deviceSpecific_ != 1) {
            updatePower(message, power_, changed);
        }
        return;
    case VeskServiceKind::battery:
        if (type == levelReport) onBatteryLevel(message, changed);
        if (type == alarmReport) onBatteryAlarm(message, changed);
        return;
    case VeskServiceKind::door_lock:
        if (type == lockReport) onLock(message, changed);
        return;
    case VeskServiceKind::water_heater:
    case VeskServiceKind::thermostat:
    case VeskServiceKind::siren_ctrl:
        onModeReport(service, message, changed);
        return;
    case VeskServiceKind::barrier_ctrl:
        if (type == stateReport) onBarrier(message, changed);
        return;
    case VeskServiceKind::color_ctrl:
        if (type == colorReport) onColor(message, changed);
        return;
    case VeskServiceKind::sensor_presence:
        if (type == presenceReport) updateBool(message, presence_, Property::presence, changed);
        return;
    case VeskServiceKind::sensor_contact:
        if (type == openReport) updateBool(message, openState_, Property::openState, changed);
        return;
    case VeskServiceKind::meter_elec:
    case VeskServiceKind::sensor_power:
    case VeskServiceKind::sensor_temp:
    case VeskServiceKind::sensor_lumin:
    case VeskServiceKind::sensor_humid:
    case VeskServiceKind::sensor_uv:
        onSensor(service, message, changed);
        return;
    default:
        return;
    }
}

// The unit decides which member a reading belongs to, and a reading in another unit is dropped,
// not converted: a sensor_temp report in "F" changes nothing. meter_elec and sensor_power both
// write wattage_, so the later report wins. The uv reading is the one taken without looking at the
// unit.
void VeskDriver::onSensor(const VeskService& service, const VeskMessage& message, PropertySet& changed)
{
    const std::string& type = message.type;
    switch (service.kind()) {
    case VeskServiceKind::meter_elec:
        if (type != meterReport) return;
        if (hasUnit(message, "W")) updateDouble(message, wattage_, Property::wattage, changed);
        else if (hasUnit(message, "kWh")) updateDouble(message, energy_, Property::energy, changed);
        return;
    case VeskServiceKind::sensor_power:
        if (type == sensorReport && hasUnit(message, "W")) updateDouble(message, wattage_, Property::wattage, changed);
        return;
    case VeskServiceKind::sensor_temp:
        if (type == sensorReport && !ignoreTemperatureSensor_ && hasUnit(message, "C"))
            updateDouble(message, temperature_, Property::temperature, changed);
        return;
    case VeskServiceKind::sensor_lumin:
        if (type == sensorReport && hasUnit(message, "Lux"))
            updateDouble(message, illuminance_, Property::illuminance, changed);
        return;
    case VeskServiceKind::sensor_humid:
        if (type != sensorReport || !hasUnit(message, "%")) return;
        if (const std::optional<int32_t> value = readValue(message, &VeskMessage::getInt))
            assignTracked(humidity_, *value, Property::humidity, changed);
        return;
    case VeskServiceKind::sensor_uv:
        if (type == sensorReport) updateDouble(message, uv_, Property::uv, changed);
        return;
    default:
        return;
    }
}

// Serves three service kinds that share the mode report. Setpoints are split off first, and only
// for thermostats; any other type than a mode report ends the method. The modes of water heater
// and thermostat are kept as the reported text, without a check against known modes.
void VeskDriver::onModeReport(const VeskService& service, const VeskMessage& message, PropertySet& changed)
{
    if (service.kind() == VeskServiceKind::thermostat && message.type == setpointReport) {
        onSetpoint(message, changed);
        return;
    }
    if (message.type != modeReport) return;
    switch (service.kind()) {
    case VeskServiceKind::water_heater:
        updateString(message, waterHeaterMode_, Property::waterHeaterMode, changed);
        return;
    case VeskServiceKind::thermostat:
        updateString(message, thermostatMode_, Property::thermostatMode, changed);
        return;
    // updateState sends only one further kind here, siren_ctrl. Any mode but "off" counts as
    // sounding, so a tone name the hub has never met still shows an active siren; "OFF" gives
    // silence as well.
    default:
        if (const std::optional<std::string> mode = readValue(message, &VeskMessage::getString)) {
            const SirenState state = HL::equalsIgnoreCase(*mode, "off") ? SirenState::silence : SirenState::sounding;
            assignTracked(sirenState_, state, Property::siren, changed);
        }
        return;
    }
}

// A level of 0 switches a light off and keeps its last level; a blind's level is its
// position and target.
void VeskDriver::onLevelReport(const VeskMessage& message, PropertySet& changed)
{
    const std::optional<int32_t> value = readValue(message, &VeskMessage::getInt);
    if (!value) return;
    if (deviceSpecific_ == 1) {
        // level_ serves blinds and lights alike, but the change is announced as position here and
        // as dimValue below. For a blind, 0 gives closed and every other level, such as 1 or 99,
        // gives open.
        assignTracked(level_, *value, Property::position, changed);
        targetPosition_ = *value;
        assignTracked(shutterState_, *value != 0 ? ShutterState::open : ShutterState::closed, Property::shutterState,
                      changed);
        return;
    }
    // A light at 40 that reports 0 goes off with level_ still 40; a later report of 60 switches it
    // on and sets level_ to 60.
    assignTracked(power_, *value != 0, Property::power, changed);
    if (*value != 0) assignTracked(level_, *value, Property::dimValue, changed);
}

// An alarm's low level gives way to the percentage once one above 50 arrives; an alarm's ok
// level stays.
void VeskDriver::onBatteryLevel(const VeskMessage& message, PropertySet& changed)
{
    const std::optional<int32_t> value = readValue(message, &VeskMessage::getInt);
    // A repeated percentage ends here, before the level is worked out again. The -1 that a low
    // alarm leaves in batteryPercentage_ lies outside 0 to 100, so the next valid percentage is
    // always taken as new.
    if (!value || *value < 0 || *value > 100 || *value == batteryPercentage_) return;
    // The old level must be taken before batteryLevel_ and batteryPercentage_ are written, since
    // the comparison at the end needs the state from before this report.
    const BatteryLevel before = batteryLevel();
    // notKnown in batteryLevel_ means that no alarm holds the level and the percentage decides.
    // After a low alarm, 30 percent is recorded but the level stays low; 60 percent then releases
    // it, and levelOfPercentage(60) gives ok.
    if (batteryLevel_ == BatteryLevel::notKnown || (batteryLevel_ == BatteryLevel::low && *value > alarmLevelYieldsAbove))
        batteryLevel_ = BatteryLevel::notKnown;
    const BatteryLevel after = batteryLevel_ == BatteryLevel::notKnown ? levelOfPercentage(*value) : batteryLevel_;
    batteryPercentage_ = *value;
    changed.add(Property::batteryPercentage);
    if (after != before) changed.add(Property::batteryLevel);
}

// Both entries are required: at() throws when one is missing, and the report is logged and dropped
// as a whole. Events other than "low_battery" are ignored without a log entry.
void VeskDriver::onBatteryAlarm(const VeskMessage& message, PropertySet& changed)
{
    std::string event;
    std::string status;
    try {
        const std::map<std::string, std::string> value = message.getStrMap();
        event = value.at("event");
        status = value.at("status");
    } catch (const std::exception& error) {
        logReadFailure("alarm ", message, error);
        return;
    }
    if (event != "low_battery") return;
    const bool active = HL::equalsIgnoreCase(status, "activ");
    assignTracked(batteryLevel_, active ? BatteryLevel::low : BatteryLevel::ok, Property::batteryLevel, changed);
    // The last percentage may contradict the low alarm, so it becomes unknown until the next level
    // report. The end of the alarm leaves the percentage alone.
    if (active) assignTracked(batteryPercentage_, -1, Property::batteryPercentage, changed);
}

void VeskDriver::onSetpoint(const VeskMessage& message, PropertySet& changed)
{
    std::optional<double> temperature;
    try {
        const std::map<std::string, std::string> value = message.getStrMap();
        // A setpoint of another type returns before its unit is looked up, so a missing unit is
        // logged only for "heat".
        if (!HL::equalsIgnoreCase(value.at("type"), "heat") || !HL::equalsIgnoreCase(value.at("unit"), "C")) return;
        temperature = parseTemperature(value.at("temp"));
    } catch (const std::exception& error) {
        logReadFailure("setpoint ", message, error);
        return;
    }
    // A "temp" text that is no whole finite number arrives here as an empty optional, and the old
    // target temperature stays.
    if (temperature) assignTracked(targetTemperature_, *temperature, Property::targetTemperature, changed);
}

// A lock-state change stays when the door's entry is missing.
void VeskDriver::onLock(const VeskMessage& message, PropertySet& changed)
{
    try {
        const std::map<std::string, bool> value = message.getBoolMap();
        const LockState state = value.at("is_secured") ? LockState::locked : LockState::unlocked;
        assignTracked(lockState_, state, Property::lockState, changed);
        // The report tells whether the door is closed while openState_ tells whether it is open,
        // hence the negation. A missing entry throws before assignTracked is entered, so
        // openState_ keeps its value.
        assignTracked(openState_, !value.at("door_is_closed"), Property::openState, changed);
    } catch (const std::exception& error) {
        logReadFailure("door lock ", message, error);
    }
}

void VeskDriver::onBarrier(const VeskMessage& message, PropertySet& changed)
{
    const std::optional<std::string> text = readValue(message, &VeskMessage::getString);
    if (!text) return;
    for (const BarrierState& row : barrierStates) {
        if (*text != row.text) continue;
        assignTracked(shutterState_, row.shutter, Property::shutterState, changed);
        assignTracked(moveState_, row.move, Property::moveState, changed);
        // Everything but fully closed counts as open: "closing" gives shutter notKnown, move
        // closing and openState_ true, and only "closed" makes it false. A word without a row in
        // barrierStates changes nothing.
        assignTracked(openState_, row.shutter != ShutterState::closed, Property::openState, changed);
        return;
    }
}

// Only the low 8 bits of each component count: 256 gives 0, -1 gives 255.
void VeskDriver::onColor(const VeskMessage& message, PropertySet& changed)
{
    std::map<std::string, int32_t> value;
    try {
        value = message.getIntMap();
    } catch (const std::exception& error) {
        logReadFailure("color ", message, error);
        return;
    }
    // Starting from the current color keeps the components that the report does not name. The
    // change is judged once on the finished color, and keys without a row in colorKeys are
    // skipped.
    ColorState color = color_;
    for (const auto& [key, component] : value) {
        for (const ColorKey& row : colorKeys) {
            if (key == row.name) color.*row.component = static_cast<uint8_t>(component);
        }
    }
    assignTracked(color_, color, Property::color, changed);
}

// A partial update: the parameters it names are merged; nothing is ever removed.
void VeskDriver::onConfigReport(const VeskMessage& message, PropertySet& changed)
{
    std::map<std::string, std::string> entries;
    try {
        entries = message.getStrMap();
    } catch (const std::exception& error) {
        logReadFailure("", message, error);
        return;
    }
    bool listChanged = false;
    for (const auto& [number, text] : entries) {
        const std::optional<VeskZwaveParameter> parameter = VeskZwaveParameter::fromReport(number, text);
        if (!parameter) continue;
        // The merge must stand on the left: with listChanged first, the short circuit would skip
        // merging all parameters after the first changed one.
        listChanged = mergeConfigParameter(*parameter) || listChanged;
        // For locks set up this way, parameter 1 with size 1 also carries the auto-lock state: odd
        // is on, even is off. Testing against 0 instead of 1 covers negative values, as -1 % 2 is
        // -1 in C++. The state is derived even when the merge found no change.
        if (autoLockViaConfig_ && parameter->parameter == 1 && parameter->size == 1) {
            const AutoLockState state = parameter->value % 2 != 0 ? AutoLockState::on : AutoLockState::off;
            assignTracked(autoLock_, state, Property::autoLock, changed);
        }
    }
    if (listChanged) changed.add(Property::zwaveConfigParameters);
}

// Tells whether the list changed. The binary search needs zwaveParameters_ sorted by parameter
// number, and inserting at the place found keeps it sorted with one entry per number: 5 merged
// into 3 and 7 lands before the 7.
bool VeskDriver::mergeConfigParameter(const VeskZwaveParameter& parameter)
{
    const auto place = std::lower_bound(
        zwaveParameters_.begin(), zwaveParameters_.end(), parameter.parameter,
        [](const VeskZwaveParameter& entry, uint8_t number) { return entry.parameter < number; });
    if (place == zwaveParameters_.end() || place->parameter != parameter.parameter) {
        zwaveParameters_.insert(place, parameter);
        return true;
    }
    if (place->size == parameter.size && place->value == parameter.value) return false;
    *place = parameter;
    return true;
}

// Every valid alarm event reaches the alarm channel after the device's notification, also
// silencings, test events and repeats that changed nothing.
void VeskDriver::onAlarmReport(const VeskMessage& message)
{
    const VeskAlarmEvent event = VeskAlarmEvent::read(message);
    if (!event.valid) return;
    PropertySet changed;
    // Here the timestamp is announced even if nothing else changed, unlike in closeDelivery.
    if (timestamp_.setToNow()) changed.add(Property::timestamp);
    const VeskServiceKind kind = veskServiceKind(event.service);
    if (kind == VeskServiceKind::alarm_fire && event.event == "smoke")
        assignTracked(smoke_, event.active, Property::smoke, changed);
    if (kind == VeskServiceKind::alarm_water && event.event == "leak")
        assignTracked(waterLeakage_, event.active, Property::waterLeakage, changed);
    // A silenced event leaves alarmState_ untouched, because the short circuit keeps update from
    // being called; smoke_ and waterLeakage_ above follow the event's active flag regardless.
    if (event.silencedBy == SilencedBy::none &&
        alarmState_.update(VeskAlarmState::keyOf(event.service), event.event, event.active))
        changed.add(Property::alarms);
    reportChanges(&device, changed);
    for (Property property : changed) storeState(property);
    device.publishAlarm(VeskAlarmEventView(event));
}
