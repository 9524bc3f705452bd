// The driver's state in the device's stored properties, so that a restarted hub shows the
// last reported state before the adapter reports again.
#include "vesk/VeskDriver.h"

#include "data/database/StoredProperties.h"
#include "util/KeyedRows.h"
#include "util/StringMap.h"

#include <array>
#include <cmath>

using HL::TemporaryStringView;

namespace {

// Moves the driver's cached members to and from named entries in storedProperties, one Property at
// a time. storeState and loadState are counterparts and must agree on name and format for each
// property; both take the name from storedNames and the enumeration texts from the same tables.
// clearProperty resets only the member and removeStoredState only the stored entry, so forgetting
// a value for good takes both. Without storedProperties, storing, loading and removing do nothing,
// while clearing still works.
constexpr double unknownReading = -1.0;
// One byte for each of the two white and three color components; loadState refuses a blob of any
// other length.
constexpr std::size_t colorBytes = 5;

// The property is repeated in each row so that the order of the table can be checked at compile
// time.
struct StoredName {
    Property property;
    HL::CStringLiteralView name;
};

// The stored name of each property, row i for property i; empty for those never stored. The
// names are in the databases of every hub: they never change.
constexpr StoredName storedNames[] = {
    {Property::uv, "ultraVioletLevel"},
    {Property::alarms, "alarms"},
    {Property::autoLock, "autoLock"},
    {Property::batteryLevel, "batteryLevel"},
    {Property::batteryPercentage, "batteryPercentage"},
    {Property::color, "color"},
    {Property::dimValue, "multilevelSwitchLevel"},
    {Property::energy, "energy"},
    {Property::humidity, "humidity"},
    {Property::illuminance, "illuminance"},
    {Property::lockState, "lockState"},
    {Property::meterWattage, ""},
    {Property::moveState, ""},
    {Property::openState, "openState"},
    {Property::position, "multilevelSwitchLevel"},
    {Property::power, "power"},
    {Property::presence, "presence"},
    {Property::shutterState, "shutterState"},
    {Property::siren, "sirenState"},
    {Property::smoke, "smoke"},
    {Property::targetTemperature, "targetTemperature"},
    {Property::temperature, "temperature"},
    {Property::thermostatMode, "thermostatMode"},
    {Property::timestamp, "timestamp"},
    {Property::waterHeaterMode, "waterHeaterMode"},
    {Property::waterLeakage, "waterLeakage"},
    {Property::wattage, "wattage"},
    {Property::zwaveConfigParameters, "zwaveConfigParameters"},
};
// storedName uses the property's numeric value as the row index without comparing the row's key,
// so a row out of order would put a value under another property's name. This check stops the
// build instead.
static_assert(HL::rowsFollowKeys(storedNames, [](const StoredName& row) { return row.property; }, propertyCount));

// The names of the enumerations as stored; the unknown value has the empty name, and
// storing an empty text removes the property.
constexpr HL::string_map<ShutterState, 3> shutterNames{{
    {"open", ShutterState::open},
    {"close", ShutterState::closed},
    {"", ShutterState::notKnown},
}};
constexpr HL::string_map<LockState, 3> lockNames{{
    {"locked", LockState::locked},
    {"unlocked", LockState::unlocked},
    {"", lockStateUnknown},
}};
constexpr HL::string_map<AutoLockState, 3> autoLockNames{{
    {"on", AutoLockState::on},
    {"off", AutoLockState::off},
    {"", autoLockUnknown},
}};
constexpr HL::string_map<BatteryLevel, 3> batteryNames{{
    {"low", BatteryLevel::low},
    {"ok", BatteryLevel::ok},
    {"", BatteryLevel::notKnown},
}};
constexpr HL::string_map<SirenState, 3> sirenNames{{
    {"sounding", SirenState::sounding},
    {"silence", SirenState::silence},
    {"", sirenStateUnknown},
}};

// A property beyond the table gets an empty name, the same answer as for a row that is never
// stored, so callers have one case to test.
TemporaryStringView storedName(Property property)
{
    const auto index = static_cast<std::size_t>(property);
    return index < std::size(storedNames) ? TemporaryStringView(storedNames[index].name) : TemporaryStringView();
}

void storeBool(StoredProperties& properties, TemporaryStringView name, bool value)
{
    properties.setBool(name, value);
}

// A value without a row in the table is written as an empty text, the same as the unknown value.
// The stored entry then goes away, and a later load finds nothing and leaves the member at its
// default.
template <typename Enum, std::size_t N>
void storeEnum(StoredProperties& properties, TemporaryStringView name, Enum value, const HL::string_map<Enum, N>& table)
{
    const HL::StringView* text = table.nameOf(value);
    properties.set(name, text ? *text : HL::StringView());
}

void loadBool(StoredProperties& properties, TemporaryStringView name, bool& member)
{
    properties.getBool(name, member);
}

// A stored "nan" or "inf" reads as a number but describes no reading.
void loadDouble(StoredProperties& properties, TemporaryStringView name, double& member)
{
    // The number is read into a local first, so that a value which is not finite can be refused
    // before it reaches the member.
    double value = 0;
    if (properties.getDouble(name, value) && std::isfinite(value)) member = value;
}

// The current member doubles as the fallback for a text that is not in the table. The empty text
// has to be turned away beforehand: the tables map it to the unknown value, which would overwrite
// what the member holds.
template <typename Enum, std::size_t N>
void loadEnum(StoredProperties& properties, TemporaryStringView name, Enum& member, const HL::string_map<Enum, N>& table)
{
    std::string text;
    if (!properties.getString(name, text) || text.empty()) return;
    member = table.valueOf(text, member);
}

// The clear helpers return whether the member held something, so that the caller can tell a real
// change from a repeat. A bool has no unknown value: false stands for cleared too, and clearing a
// false one reports no change.
bool clearBool(bool& member)
{
    const bool changed = member;
    member = false;
    return changed;
}

// T is deduced from both arguments, so the unknown value must have exactly the member's type; a -1
// does not compile against a double member, which is why unknownReading is a double.
template <typename T>
bool clearValue(T& member, T unknown)
{
    const bool changed = member != unknown;
    member = unknown;
    return changed;
}

bool clearText(std::string& member)
{
    if (member.empty()) return false;
    member.clear();
    return true;
}

} // namespace

// Called for each changed property once the change has been announced. It writes the member's
// current value, not the one from the report, so the member must already be up to date.
void VeskDriver::storeState(Property property)
{
    if (!storedProperties) return;
    StoredProperties& properties = *storedProperties;
    const TemporaryStringView name = storedName(property);
    switch (property) {
    case Property::uv: properties.setDouble(name, uv_); return;
    case Property::alarms: alarmState_.store(properties, name); return;
    case Property::autoLock: storeEnum(properties, name, autoLock_, autoLockNames); return;
    case Property::batteryLevel: storeEnum(properties, name, batteryLevel_, batteryNames); return;
    case Property::batteryPercentage:
        // -1 means no known percentage, as after a low-battery alarm. Removing the entry keeps a
        // restart from bringing back the percentage that the alarm made void.
        if (batteryPercentage_ == -1) properties.remove(name);
        else properties.setInt(name, batteryPercentage_);
        return;
    case Property::color:
        // The order of the bytes is part of the stored format: the two whites come first, then
        // red, green and blue. Changing it would give colors already stored another meaning.
        properties.setBlob(name, {color_.warmW, color_.coldW, color_.red, color_.green, color_.blue});
        return;
    // Lights and blinds share level_ and also the stored name "multilevelSwitchLevel", so either
    // property writes the same entry.
    case Property::dimValue:
    case Property::position: properties.setInt(name, level_); return;
    case Property::energy: properties.setDouble(name, energy_); return;
    case Property::humidity: properties.setInt(name, humidity_); return;
    case Property::illuminance: properties.setDouble(name, illuminance_); return;
    case Property::lockState: storeEnum(properties, name, lockState_, lockNames); return;
    case Property::openState: storeBool(properties, name, openState_); return;
    case Property::power: storeBool(properties, name, power_); return;
    case Property::presence: storeBool(properties, name, presence_); return;
    // The stored word for closed is "close", while the barrier report says "closed"; the two
    // tables are not interchangeable.
    case Property::shutterState: storeEnum(properties, name, shutterState_, shutterNames); return;
    case Property::siren: storeEnum(properties, name, sirenState_, sirenNames); return;
    case Property::smoke: storeBool(properties, name, smoke_); return;
    case Property::targetTemperature: properties.setDouble(name, targetTemperature_); return;
    case Property::temperature: properties.setDouble(name, temperature_); return;
    case Property::thermostatMode: properties.set(name, thermostatMode_); return;
    case Property::timestamp: properties.setInt(name, static_cast<int32_t>(timestamp_.seconds)); return;
    case Property::waterHeaterMode: properties.set(name, waterHeaterMode_); return;
    case Property::waterLeakage: storeBool(properties, name, waterLeakage_); return;
    case Property::wattage: properties.setDouble(name, wattage_); return;
    case Property::zwaveConfigParameters:
        properties.set(name, VeskZwaveParameter::toStorageText(zwaveParameters_));
        return;
    // moveState and meterWattage end here, in line with their empty names. A moving barrier is
    // therefore not remembered over a restart.
    default:
        return;
    }
}

// The check for an empty name keeps properties that are never stored from reaching remove.
// Removing dimValue also removes position, and the other way round, because they share one entry.
void VeskDriver::removeStoredState(Property property)
{
    const TemporaryStringView name = storedName(property);
    if (storedProperties && !name.empty()) storedProperties->remove(name);
}

// Sets the member to its unknown value and returns whether it held anything else before. Nothing
// is announced or stored here. Most numbers use -1 as unknown; the temperatures have a constant of
// their own, since -1 degree is an ordinary reading.
bool VeskDriver::clearProperty(Property property)
{
    switch (property) {
    case Property::uv: return clearValue(uv_, unknownReading);
    case Property::alarms: return alarmState_.clear();
    case Property::autoLock: return clearValue(autoLock_, autoLockUnknown);
    case Property::batteryLevel: return clearValue(batteryLevel_, BatteryLevel::notKnown);
    case Property::batteryPercentage: return clearValue(batteryPercentage_, -1);
    case Property::color: return clearValue(color_, ColorState());
    case Property::dimValue:
    case Property::position: return clearValue(level_, -1);
    case Property::energy: return clearValue(energy_, unknownReading);
    case Property::humidity: return clearValue(humidity_, -1);
    case Property::illuminance: return clearValue(illuminance_, unknownReading);
    case Property::lockState: return clearValue(lockState_, lockStateUnknown);
    // Cleared like the others although it is never stored, because a report may have set the
    // member.
    case Property::moveState: return clearValue(moveState_, SimpleBlindMoveState::none);
    case Property::openState: return clearBool(openState_);
    case Property::power: return clearBool(power_);
    case Property::presence: return clearBool(presence_);
    case Property::shutterState: return clearValue(shutterState_, ShutterState::notKnown);
    case Property::siren: return clearValue(sirenState_, sirenStateUnknown);
    case Property::smoke: return clearBool(smoke_);
    case Property::targetTemperature: return clearValue(targetTemperature_, unknownTemperature);
    case Property::temperature: return clearValue(temperature_, unknownTemperature);
    case Property::thermostatMode: return clearText(thermostatMode_);
    case Property::timestamp: {
        // Whether a time was set must be asked before the reset, as afterwards the answer would be
        // lost.
        const bool held = timestamp_.isSet();
        timestamp_ = TimeStamp();
        return held;
    }
    case Property::waterHeaterMode: return clearText(waterHeaterMode_);
    case Property::waterLeakage: return clearBool(waterLeakage_);
    case Property::wattage: return clearValue(wattage_, unknownReading);
    case Property::zwaveConfigParameters: {
        // The same order as for the timestamp: once the list is cleared, it can no longer tell
        // whether it had entries.
        const bool held = !zwaveParameters_.empty();
        zwaveParameters_.clear();
        return held;
    }
    default:
        return false;
    }
}

// A stored value that is absent or not in its format leaves the member as it is.
void VeskDriver::loadState(Property property)
{
    // Without a store, the members keep the values they had before the call.
    if (!storedProperties) return;
    StoredProperties& properties = *storedProperties;
    const TemporaryStringView name = storedName(property);
    int32_t number = 0;
    std::string text;
    switch (property) {
    case Property::uv: loadDouble(properties, name, uv_); return;
    case Property::alarms: alarmState_.load(properties, name); return;
    case Property::autoLock: loadEnum(properties, name, autoLock_, autoLockNames); return;
    case Property::batteryLevel: loadEnum(properties, name, batteryLevel_, batteryNames); return;
    case Property::batteryPercentage: properties.getInt(name, batteryPercentage_); return;
    case Property::color: {
        std::vector<uint8_t> bytes;
        // A blob with a missing or surplus byte is refused as a whole, so color_ is never filled
        // in part.
        if (!properties.getBlob(name, bytes) || bytes.size() != colorBytes) return;
        color_ = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
        return;
    }
    // Both properties read the shared entry into level_, so loading one after the other gives the
    // same result as loading either.
    case Property::dimValue:
    case Property::position: properties.getInt(name, level_); return;
    case Property::energy: loadDouble(properties, name, energy_); return;
    case Property::humidity: properties.getInt(name, humidity_); return;
    case Property::illuminance: loadDouble(properties, name, illuminance_); return;
    case Property::lockState: loadEnum(properties, name, lockState_, lockNames); return;
    case Property::openState: loadBool(properties, name, openState_); return;
    case Property::power: loadBool(properties, name, power_); return;
    case Property::presence: loadBool(properties, name, presence_); return;
    case Property::shutterState: loadEnum(properties, name, shutterState_, shutterNames); return;
    case Property::siren: loadEnum(properties, name, sirenState_, sirenNames); return;
    case Property::smoke: loadBool(properties, name, smoke_); return;
    case Property::targetTemperature: loadDouble(properties, name, targetTemperature_); return;
    case Property::temperature: loadDouble(properties, name, temperature_); return;
    case Property::thermostatMode:
        // An empty text counts as absent and does not wipe a mode already held. The local string
        // is not used again, so it can be moved from.
        if (properties.getString(name, text) && !text.empty()) thermostatMode_ = std::move(text);
        return;
    case Property::timestamp:
        // The seconds pass through a 32-bit local, the width in which storeState writes them, and
        // are assigned only if the read succeeded.
        if (properties.getInt(name, number)) timestamp_.seconds = number;
        return;
    case Property::waterHeaterMode:
        if (properties.getString(name, text) && !text.empty()) waterHeaterMode_ = std::move(text);
        return;
    case Property::waterLeakage: loadBool(properties, name, waterLeakage_); return;
    case Property::wattage: loadDouble(properties, name, wattage_); return;
    case Property::zwaveConfigParameters:
        // The parsed list replaces the current one instead of being merged into it, unlike a
        // config report. An absent or empty text is not parsed, so the list then stays as it is.
        if (properties.getString(name, text) && !text.empty())
            zwaveParameters_ = VeskZwaveParameter::parseStored(text.c_str());
        return;
    default:
        return;
    }
}
