#include "service/RetryService.h"

#include "callback/CallbackPromise.h"
#include "callback/CallbackService.h"
#include "data/store/DataInterfaces.h"
#include "data/database.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "thing/Thing.h"
#include "util/Json.h"
#include "util/KeyedRows.h"
#include "util/LogTags.h"
#include "util/Parse.h"
#include "util/Random.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskService.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace {

using HL::LogLevel;
using HL::LogTag::retryService;
using Kind = RetryValue::Kind;

constexpr std::int64_t millisecond = 1'000'000;
constexpr std::int64_t second = 1'000 * millisecond;

// When nothing is due yet for an entry.
constexpr std::int64_t notScheduled = -1;

// What the entry's scheduled step does. A held entry waits for its link, scheduled only for the
// flag of its device.
enum class EntryState : std::int32_t { retry = 0, check = 1, detectProblems = 2, held = 3 };

// Where the entry's next write stands to its back-off steps. A release by the link and a re-send
// read it here, never from how the entry's times compare.
enum class Pace : std::uint8_t {
    // Due at its step's own time.
    ownStep,
    // Due apart from its step's own time: brought forward by an answer of the link, or kept a
    // shortest step after its last write. The steps keep their own times.
    offStep,
    // Waiting for its link (not taken by it, or written into a module counted silent), or
    // released by the link's return: its steps begin anew with its next write, which comes a
    // shortest first step after its last write at the soonest.
    resuming,
};

// What an entry's state and pace together make of it, as its log lines name it.
enum class Phase : std::uint8_t { onStep, offStep, resuming, checking, watching, held, count };

constexpr HL::KeyedText<Phase> phaseNames[] = {
    {Phase::onStep, "retry"},       {Phase::offStep, "retry off its step"}, {Phase::resuming, "resuming"},
    {Phase::checking, "check"},     {Phase::watching, "detect problems"},   {Phase::held, "held"},
};
static_assert(HL::textsFollowKeys(phaseNames));

Phase phaseOf(EntryState state, Pace pace)
{
    switch (state) {
    case EntryState::held:
        return Phase::held;
    case EntryState::check:
        return Phase::checking;
    case EntryState::detectProblems:
        return Phase::watching;
    default:
        return pace == Pace::resuming ? Phase::resuming : pace == Pace::offStep ? Phase::offStep : Phase::onStep;
    }
}

// The phases that wait for the link or come out of its wait: rare, so their changes are logged.
bool isLinkPhase(Phase phase)
{
    return phase == Phase::held || phase == Phase::resuming;
}

// The retry state of one device. `state`, `pace` and the fields whose meaning depends on them
// (`due`, `stepDue`, `heldSince`) change only in `Impl::enter`, which checks what they promise.
struct DeviceEntry {
    RetryValue value;
    std::int32_t attempts = 0;
    // When its next step is scheduled: the step's own time, or apart from it for a re-send that
    // an answer of the link brought forward or that waits a shortest step after its last write.
    // A held entry always has one: its device's flag, then a write at the long back-off.
    std::int64_t due = notScheduled;
    // The retry's own time of that step, whatever the link's answers: the steps after it count
    // from here, so that answers bring re-sends forward without spending the back-off. The same
    // as `due` on its own step, none while the entry resumes (`Pace::resuming`).
    std::int64_t stepDue = notScheduled;
    Pace pace = Pace::ownStep;
    std::int64_t lastSent = notScheduled;
    // When the command was last written to its link (a write to a module counted silent, or one
    // whose answer was missed, is a write too): the next write comes a shortest back-off step
    // later at the soonest. None while no write of the current command reached the link.
    std::int64_t lastWrite = notScheduled;
    // Since when its command waits for the link, without a send in between that the link
    // carried: set exactly while the entry resumes.
    std::int64_t heldSince = notScheduled;
    // The newest frame whose answer does not send a command on its back-off again: its own frame
    // when the link missed that frame's answer, the last before it when the link did not take it.
    // Only an answer counted for a later frame, or its own written off as lost, sends it again; a
    // late or repeated answer of the mark or an earlier frame never does. A held command waits for
    // the link's return instead, however its answers are counted: its mark is only its place in
    // line. None while the last send was answered.
    std::optional<std::uint64_t> answerMark;
    // Its place among the commands that wait for an answer: they go out in this order.
    std::uint64_t waitOrder = 0;
    EntryState state = EntryState::retry;
    // The held command's text in the device's stored properties, so that a restart holds it
    // again; empty while none is stored for the entry.
    std::string storedCommand;
    bool direct = false;
    bool heating = false;
    bool expediteAfterCheck = false;
};

// One entry per expected device, in ascending id.
using EntryMap = std::map<std::int64_t, DeviceEntry>;
// The devices whose commands wait for an answer of the link, in the order they began to wait.
using AnswerWaits = std::map<std::uint64_t, std::int64_t>;
// Due time to device id; equal due times keep the order they were scheduled in.
using Schedule = std::multimap<std::int64_t, std::int64_t>;

struct DelayRange {
    std::int64_t lowest;
    std::int64_t highest;
};

// The random part of the back-off by the number of re-sends made so far; any other count
// takes the last row.
constexpr std::array<DelayRange, 6> randomDelays{{
    {2100 * millisecond, 2500 * millisecond},
    {3 * second, 5 * second},
    {5 * second, 8 * second},
    {8 * second, 13 * second},
    {13 * second, 21 * second},
    {574 * second, 647 * second},
}};

constexpr DelayRange jitterRange{2500 * millisecond, 5 * second};
constexpr std::int64_t perPendingDevice = 250 * millisecond;
constexpr std::int64_t adapterSurcharge = 2500 * millisecond;
constexpr std::int64_t heatingSurcharge = 120 * second;
constexpr std::int64_t checkDelay = 3 * second;
constexpr std::int64_t watchOnlyDelay = 60 * second;
constexpr std::int64_t directReportWindow = 15 * second;
constexpr std::int64_t expediteThreshold = 5 * second;
constexpr std::int32_t checkAfterAttempt = 5;
constexpr std::int32_t lastAttempt = 7;

// A command held this long flags its device not responding: the longest random parts of an
// unconfirmed switching's five back-offs, 49.5 s, and the 3 s from its fifth re-send to its
// check, 52.5 s. The surcharges of those five back-offs are not counted, so an unconfirmed
// switching's flag comes later by five times each: 0.25 s for every pending device (itself
// included), 1.25 s a device in all; 2.5 s for a device behind an adapter, 12.5 s; 120 s for a
// heating device, 600 s.
constexpr std::int64_t heldFlagDelay = [] {
    std::int64_t delay = checkDelay;
    for (std::int32_t attempt = 0; attempt < checkAfterAttempt; ++attempt)
        delay += randomDelays[static_cast<std::size_t>(attempt)].highest;
    return delay;
}();
// Once flagged, a held command is written again at the long back-off of a device flagged after
// its check (574 s to 647 s, with its kind's base and the surcharges), as a radio device's
// re-sends go on without end: a module counted silent may still pass telegrams on, and the
// device's report then ends the wait.
constexpr std::int32_t flaggedAttempts = checkAfterAttempt;

// Only these adapters take a repeated command well; their devices get re-sends, the devices
// of every other adapter are only watched for their report.
constexpr std::array<HL::CStringLiteralView, 3> resendingAdapters{"zwave-ad", "zigbee", "fake"};

constexpr HL::CStringLiteralView commandTopicStart = "pt:j1/mt:cmd/";
// The service address of a command topic starts at the slash after "pt:j1/mt:cmd".
constexpr std::size_t serviceAddressOffset = commandTopicStart.size() - 1;

// The stored property of a device whose command waits for its link.
constexpr HL::CStringLiteralView heldCommandProperty = "heldCommand";
constexpr HL::CStringLiteralView removeHeldCommandsSql =
    "DELETE FROM deviceproperty WHERE propertyName = 'heldCommand';";

constexpr double setpointTolerance = 0.11;
constexpr double commandedSetpointTolerance = 0.1;

// The device's held command written now, in a transaction of its own: true only when the file
// holds it, false also when the file cannot tell (the deferred writes then write it once it can).
bool storeHeldCommandNow(Device& device, HL::TemporaryStringView text)
{
    Transaction transaction(device.database().get());
    return transaction.isActive() && device.storedProperties()->setNow(transaction, heldCommandProperty, text) &&
           transaction.commit();
}

bool hasPower(const Device& device, bool on)
{
    bool current = false;
    return device.power(current) && current == on;
}

bool setpointWithin(const Device& device, double wanted)
{
    double current = 0;
    return device.targetTemperature(current) && std::fabs(current - wanted) < setpointTolerance;
}

bool alreadySwitched(const Device& device, RetryValue value)
{
    return hasPower(device, value.on);
}

bool alreadyDimmed(const Device& device, RetryValue value)
{
    if (value.level == 0) return hasPower(device, false);
    int level = 0;
    return value.level > 0 && hasPower(device, true) && device.dimValue(level) && level == value.level;
}

// A setpoint a report would count as reached is not commanded again either.
bool alreadyAtSetpoint(const Device& device, RetryValue value)
{
    return setpointWithin(device, value.setpoint);
}

// Dimmers report levels near the one asked for; low levels land less exactly.
bool dimReportMatches(const Device& device, RetryValue value)
{
    if (value.level == 0) return hasPower(device, false);
    int level = 0;
    if (!device.dimValue(level)) return false;
    const std::int64_t tolerance = value.level <= 20 ? 19 : 9;
    return std::llabs(std::int64_t{level} - value.level) <= tolerance;
}

CommandResult sendSwitching(Device& device, RetryValue value)
{
    return device.sendPower(value.on);
}

CommandResult sendDimming(Device& device, RetryValue value)
{
    return device.sendDimLevel(value.level);
}

CommandResult sendChangingSetpoint(Device& device, RetryValue value)
{
    return device.sendTargetTemperature(value.setpoint);
}

bool isPowerReport(Property property)
{
    return property == Property::power || property == Property::dimValue;
}

bool isSetpointReport(Property property)
{
    return property == Property::targetTemperature;
}

// The numbers of one kind's stored commands: a radio dimmer's levels, a switching's two states,
// a heating target as the bus and the app take one.
struct StoredNumbers {
    double lowest;
    double highest;
    bool whole;

    bool admit(double number) const
    {
        return number >= lowest && number <= highest && (!whole || std::trunc(number) == number);
    }
};

constexpr StoredNumbers storedSwitchings{0, 1, true};
constexpr StoredNumbers storedDimLevels{0, 100, true};
constexpr StoredNumbers storedSetpoints{5, 50, false};

// Everything that differs between the kinds of command.
struct KindRow {
    Kind kind;
    HL::CStringLiteralView name;
    std::int64_t base; // the part of every back-off that does not vary
    // The numbers a stored command may hold: those a command of the kind takes on the bus.
    StoredNumbers stored;
    bool (*alreadyHas)(const Device&, RetryValue);
    bool (*isReportOf)(Property);
    bool (*reportMatches)(const Device&, RetryValue);
    CommandResult (*send)(Device&, RetryValue);
    // The value as the number a held command is stored with, and back.
    double (*number)(RetryValue);
    RetryValue (*fromNumber)(double);
};

constexpr std::array<KindRow, 3> kindRows{{
    {Kind::switching, "switching", 0, storedSwitchings, alreadySwitched, isPowerReport, alreadySwitched, sendSwitching,
     [](RetryValue value) { return value.on ? 1.0 : 0.0; },
     [](double number) { return RetryValue::switching(number != 0); }},
    {Kind::dimming, "dimming", 5 * second, storedDimLevels, alreadyDimmed, isPowerReport, dimReportMatches, sendDimming,
     [](RetryValue value) { return static_cast<double>(value.level); },
     [](double number) { return RetryValue::dimming(static_cast<std::int32_t>(number)); }},
    {Kind::changingSetpoint, "changing setpoint", 30 * second, storedSetpoints, alreadyAtSetpoint, isSetpointReport,
     alreadyAtSetpoint, sendChangingSetpoint, [](RetryValue value) { return value.setpoint; },
     [](double number) { return RetryValue::changingSetpoint(number); }},
}};

const KindRow* kindRow(Kind kind)
{
    for (const KindRow& row : kindRows) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

std::int64_t baseDelay(Kind kind)
{
    const KindRow* row = kindRow(kind);
    return row ? row->base : 0;
}

struct StateName {
    EntryState state;
    HL::CStringLiteralView name;
};

// Row i names state i.
constexpr auto stateNames = std::to_array<StateName>({
    {EntryState::retry, "retry"},
    {EntryState::check, "check"},
    {EntryState::detectProblems, "detect problems with"},
    {EntryState::held, "flag the device of the held"},
});
static_assert(HL::rowsFollowKeys(
    stateNames, [](const StateName& row) { return row.state; }, static_cast<std::size_t>(EntryState::held) + 1));

HL::CStringView stateName(EntryState state)
{
    const auto index = static_cast<std::size_t>(state);
    return index < stateNames.size() ? HL::CStringView(stateNames[index].name) : HL::CStringView("<unknown>");
}

struct TimeText {
    std::array<char, 64> text;
    const char* c_str() const { return text.data(); }
};

// Seconds from now until the due time, two decimals; negative once it has passed.
TimeText formatTimeLeft(std::int64_t due, std::int64_t now)
{
    TimeText out{};
    const double left = (static_cast<double>(due) - static_cast<double>(now)) / 1e9;
    std::snprintf(out.text.data(), out.text.size(), "%.2fs", left);
    return out;
}

bool isResendingAdapter(const std::string& adapter)
{
    for (HL::CStringView name : resendingAdapters) {
        if (HL::TemporaryStringView(adapter) == name) return true;
    }
    return false;
}

bool acceptsResends(const Device& device)
{
    if (device.isDirect()) return true;
    const std::shared_ptr<Thing> thing = device.thing().lock();
    return thing && isResendingAdapter(thing->address().adapter());
}

// A "cmd.binary.set" that commands the other power state than the one waited for.
bool binarySetDiffers(RetryValue value, const VeskCommand& command)
{
    if (command.type != "cmd.binary.set" || command.val_t != "bool" || !command.val.isBool()) return false;
    const bool commandedOn = command.val.asBool();
    switch (value.kind) {
    case Kind::dimming:
        return commandedOn ? value.level <= 0 : value.level > 0;
    case Kind::switching:
        return commandedOn != value.on;
    default:
        return false;
    }
}

bool levelSetDiffers(RetryValue value, const VeskCommand& command)
{
    if (command.type == "cmd.binary.set") return binarySetDiffers(value, command);
    if (command.type != "cmd.lvl.set" || command.val_t != "int" || !command.val.isInt()) return false;
    const int level = command.val.asInt();
    switch (value.kind) {
    case Kind::dimming:
        return level != value.level;
    case Kind::switching:
        return (level != 0) != value.on;
    default:
        return false;
    }
}

// The commanded temperature: a number, or a text that reads whole as one.
std::optional<double> commandedTemperature(const Json::Value& temp)
{
    if (temp.isNumeric()) return temp.asDouble();
    if (!temp.isString()) return std::nullopt;
    const std::string text = temp.asString();
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    return HL::parseDouble(text.c_str());
}

bool setpointSetDiffers(RetryValue value, const VeskCommand& command)
{
    if (value.kind != Kind::changingSetpoint || command.type != "cmd.setpoint.set" || command.val_t != "str_map" ||
        !command.val.isObject())
        return false;
    if (!HL::equalsIgnoreCase(HL::jsonMemberStringView(command.val, "type"), "heat")) return false;
    // Only Celsius can be compared; a setpoint in another unit or none is another party's say.
    const HL::StringView unit = HL::jsonMemberStringView(command.val, "unit");
    if (unit.size() != 1 || !HL::equalsIgnoreCase(unit, "C")) return true;
    const Json::Value* temp = command.val.find("temp", "temp" + 4);
    const std::optional<double> commanded = temp ? commandedTemperature(*temp) : std::nullopt;
    return commanded && std::fabs(*commanded - value.setpoint) >= commandedSetpointTolerance;
}

struct ServiceCommandRow {
    VeskServiceKind kind;
    bool (*differs)(RetryValue, const VeskCommand&);
};

// How a command on each kind of service can contradict a wanted value.
constexpr std::array<ServiceCommandRow, 3> serviceCommandRows{{
    {VeskServiceKind::out_bin_switch, binarySetDiffers},
    {VeskServiceKind::out_lvl_switch, levelSetDiffers},
    {VeskServiceKind::thermostat, setpointSetDiffers},
}};

bool commandDiffers(VeskServiceKind kind, RetryValue value, const VeskCommand& command)
{
    for (const ServiceCommandRow& row : serviceCommandRows) {
        if (row.kind == kind) return row.differs(value, command);
    }
    return false;
}

} // namespace

class RetryService::Impl final : public DataInterfaces::DeleteListener,
                                 public DataInterfaces::ReplaceAllListener,
                                 public DataInterfaces::ReplacementListener,
                                 public DataInterfaces::DataReadListener {
public:
    Impl(CallbackService& callbacks, DataStorage& storage, VeskHandler& veskHandler, const CommandLink& link)
        : callbacks_(callbacks), storage_(storage), link_(link),
          commandRegistration_(veskHandler.addCommandListener({this, &Impl::onDeviceCommand}))
    {
        storage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
        storage_.addListener(static_cast<DataInterfaces::ReplaceAllListener*>(this));
        storage_.addListener(static_cast<DataInterfaces::ReplacementListener*>(this));
        storage_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    }

    ~Impl() override
    {
        storage_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
        storage_.removeListener(static_cast<DataInterfaces::ReplacementListener*>(this));
        storage_.removeListener(static_cast<DataInterfaces::ReplaceAllListener*>(this));
        storage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // True when the device now waits for the value.
    bool expect(Device& device, RetryValue value, CommandResult result)
    {
        const bool awaitsLink = result.awaitsLink();
        const std::int64_t id = device.id();
        DeviceEntry& entry = entries_[id];
        const EntryState state = acceptsResends(device) ? EntryState::retry : EntryState::detectProblems;
        const HL::CStringView kind = kindName(value.kind);
        const KindRow* row = kindRow(value.kind);
        if (entry.due == notScheduled && row && row->alreadyHas(device, value)) {
            HL::log(LogLevel::info, retryService, "desired ", kind, " of device ", static_cast<long long>(id),
                    " - already has desired state - not scheduling to ", stateName(state));
            return false;
        }
        HL::log(LogLevel::info, retryService, "desired ", kind, " of device ", static_cast<long long>(id));
        if (entry.due != notScheduled) unschedule(entry.due, id);
        const std::int64_t now = callbacks_.now();
        entry.value = value;
        entry.attempts = 0;
        entry.lastSent = now;
        entry.direct = device.isDirect();
        entry.heating = device.functionality().value() == Functionality::heating;
        entry.lastWrite = result.written() ? now : notScheduled;
        const bool resends = state == EntryState::retry;
        // A new command for a device whose command is held waits on the same clock.
        if (resends && waitsForLinkBack(result)) {
            hold(device, entry, id);
            return true;
        }
        if (resends && awaitsLink) {
            awaitAnswer(device, entry, id, link_.writes());
        } else {
            stopAwaitingAnswer(entry);
            if (!entry.storedCommand.empty() && entry.storedCommand != heldCommandText(value)) forgetStored(id, entry);
        }
        enter(entry, id, state, Pace::ownStep, now + (resends ? backoff(entry, entry.attempts) : watchOnlyDelay));
        return true;
    }

    void processDue()
    {
        releaseAnswered();
        if (schedule_.empty()) return;
        const std::int64_t now = callbacks_.now();
        const auto first = schedule_.begin();
        if (now < first->first) return;
        const std::int64_t due = first->first;
        const std::int64_t id = first->second;
        schedule_.erase(first);
        const auto found = entries_.find(id);
        if (found == entries_.end()) return;
        const std::shared_ptr<Device> device = storage_.getDevice(id);
        if (!device) return;
        switch (found->second.state) {
        case EntryState::detectProblems:
            device->setResponding(false);
            return;
        case EntryState::held:
            heldStep(*device, id, due, now);
            return;
        case EntryState::check:
            check(*device, id, due);
            return;
        default:
            resend(*device, id, due, now);
        }
    }

    bool isSwitchingPending(const Device& device, bool on) const
    {
        const auto found = entries_.find(device.id());
        return found != entries_.end() && found->second.value.kind == Kind::switching && found->second.value.on == on;
    }

    bool expedite(const Device& device, bool on)
    {
        const std::int64_t id = device.id();
        const auto found = entries_.find(id);
        if (found == entries_.end()) return false;
        DeviceEntry& entry = found->second;
        if (entry.value.kind != Kind::switching || entry.value.on != on || entry.state == EntryState::detectProblems)
            return false;
        // Held, it waits for the link's return whatever the heating asks; released, it goes out
        // within the first back-off step of that return, and its steps begin anew with that write.
        if (entry.pace == Pace::resuming) return true;
        HL::log(LogLevel::info, retryService, "expediting desired switching of device ", static_cast<long long>(id));
        if (entry.state == EntryState::check) {
            HL::log(LogLevel::info, retryService, "Check pending. Will schedule expedite after check is due.");
            entry.expediteAfterCheck = true;
            return true;
        }
        if (entry.due - entry.lastSent > expediteThreshold) {
            unschedule(entry.due, id);
            enter(entry, id, EntryState::retry, Pace::ownStep, entry.lastSent + jitter());
        }
        return true;
    }

    void removeDevice(std::int64_t id)
    {
        const auto found = entries_.find(id);
        if (found == entries_.end()) return;
        unschedule(found->second.due, id);
        erase(found);
    }

    void onDeviceReport(Device& device, Property property)
    {
        if (!isPowerReport(property) && !isSetpointReport(property)) return;
        const std::int64_t id = device.id();
        const auto found = entries_.find(id);
        if (found == entries_.end()) return;
        const DeviceEntry& entry = found->second;
        const KindRow* row = kindRow(entry.value.kind);
        if (!row) return;
        // Whatever it reports, the device is heard.
        if (entry.pace == Pace::resuming) endSilenceFlag(entry, device);
        // A radio device's report confirms a send only shortly after it; while its command waits
        // for the link, no send of it is to be confirmed, and the device's report of the wanted
        // state, whenever it comes, ends the wait.
        if (entry.direct && entry.pace != Pace::resuming && callbacks_.now() - entry.lastSent > directReportWindow)
            return;
        if (!row->isReportOf(property) || !row->reportMatches(device, entry.value)) return;
        HL::log(LogLevel::info, retryService, "desired ", row->name, " of device ", static_cast<long long>(id),
                " considered fulfilled.");
        unschedule(entry.due, id);
        erase(found);
        device.setResponding(true);
    }

    std::int64_t jitter() const { return randomBetween(jitterRange); }

private:
    void onDelete(Component type, std::int64_t id) override
    {
        if (type == Component::device) removeDevice(id);
    }

    // Each command held when the process ended waits for the link again, on a new clock. A
    // restored or emptied home's load holds none: no command of this run waits in it.
    void onDataRead() override
    {
        if (std::exchange(homeReplaced_, false)) return;
        for (const auto& [id, device] : storage_.devices()) restoreHeld(*device);
    }

    // What the replaced home stored goes with it: nothing to remove.
    void onReplaceAll() override
    {
        HL::log(LogLevel::info, retryService, "removing all scheduled retries/checks");
        schedule_.clear();
        answerWaits_.clear();
        entries_.clear();
        heldCount_ = 0;
        homeReplaced_ = true;
    }

    // A held command is the running hub's, never the home's: one that the replacement brings
    // (a backup made while a command was held) is not carried over, so that neither the restored
    // home's load nor a later restart sends it. The one copy of the replacement takes it along.
    void onReplacing(Database& replacement) override
    {
        if (replacement.execInTransaction(HL::CStringView(removeHeldCommandsSql))) return;
        HL::log(LogLevel::error, retryService, "cannot remove the held commands of the replacement");
    }

    // Another party's command to a device that waits for a report: when it asks for
    // something else than the wanted value, the other party has the last word.
    void onDeviceCommand(const VeskTopic&, const VeskCommand& command, HL::StringView topic, HL::StringView)
    {
        if (!HL::startsWith(topic, commandTopicStart)) return;
        const HL::StringView address = topic.substr(serviceAddressOffset);
        for (const auto& [id, entry] : entries_) {
            const std::shared_ptr<Device> device = storage_.getDevice(id);
            const VeskService* service = device ? device->findVeskService(address) : nullptr;
            if (!service) continue;
            if (device->isDirect() || !commandDiffers(service->kind(), entry.value, command)) return;
            HL::log(LogLevel::info, retryService, "cancelling scheduled retry/check of device ",
                    static_cast<long long>(id));
            removeDevice(id);
            return;
        }
    }

    // The device stayed silent after its fifth re-send: it is flagged, and the re-sends go
    // on at the long back-off.
    void check(Device& device, std::int64_t id, std::int64_t due)
    {
        device.setResponding(false);
        DeviceEntry* entry = stillWaiting(id, due);
        if (!entry) return;
        const std::int64_t delay =
            std::exchange(entry->expediteAfterCheck, false) ? jitter() : backoff(*entry, entry->attempts);
        enter(*entry, id, EntryState::retry, Pace::ownStep, entry->lastSent + delay);
    }

    void resend(Device& device, std::int64_t id, std::int64_t due, std::int64_t now)
    {
        const RetryValue value = entries_.at(id).value;
        HL::log(LogLevel::info, retryService, "retrying ", kindName(value.kind), " of device ",
                static_cast<long long>(id));
        const KindRow* row = kindRow(value.kind);
        const CommandResult result = row ? row->send(device, value) : CommandResult::failed();
        // A driver that reports at once may have ended the expectation during the send.
        DeviceEntry* entry = stillWaiting(id, due);
        if (!entry) return;
        if (result.written()) entry->lastWrite = now;
        // A link that cannot take it now did not reach the device, and a module counted silent
        // was not asked to: no attempt counts, and its steps wait for the link's return. A write
        // whose answer was missed is a re-send like any other.
        if (waitsForLinkBack(result)) {
            if (result.written()) entry->lastSent = now;
            hold(device, *entry, id);
            return;
        }
        if (result.awaitsLink())
            awaitAnswer(device, *entry, id, link_.writes());
        else
            stopAwaitingAnswer(*entry);
        ++entry->attempts;
        entry->lastSent = now;
        if (!entry->direct && entry->attempts > lastAttempt) {
            HL::log(LogLevel::info, retryService, "giving up retrying device ", static_cast<long long>(id));
            erase(entries_.find(id));
            return;
        }
        // Counted from the step's own time, not from now nor from an answer that sent it sooner;
        // the steps of a command that waited for its link begin anew with this write.
        const std::int64_t stepFrom = entry->pace == Pace::resuming ? now : entry->stepDue;
        if (entry->attempts == checkAfterAttempt) {
            enter(*entry, id, EntryState::check, Pace::ownStep, stepFrom + baseDelay(entry->value.kind) + checkDelay);
            return;
        }
        // A write apart from its own time (an answer brought it, or its step ran late) leaves the
        // steps where they were, but the next write still comes a step after it.
        const std::int64_t stepDue = stepFrom + backoff(*entry, entry->attempts);
        const std::int64_t soonest = soonestWrite(*entry, entry->attempts, now);
        const Pace pace = stepDue >= soonest ? Pace::ownStep : Pace::offStep;
        enter(*entry, id, EntryState::retry, pace, std::max(stepDue, soonest), stepDue);
    }

    // Whether the command waits for its link's return rather than for its back-off: the link
    // did not take it and cannot carry a telegram now, or it was written into a module counted
    // silent, which nothing is asked of until it answers again.
    bool waitsForLinkBack(CommandResult result) const
    {
        return result.unheard() || (result.awaitsLink() && !result.written() && !link_.isReady());
    }

    // A command that waits for its link goes out once the link is back: the module heard again,
    // however its answer is counted, or the line open again with its base ID read. Meanwhile it is
    // scheduled for the flag of its device once it has waited too long, and from then on at the
    // long back-off. Its re-sends so far count; its steps begin anew with its next write.
    void hold(Device& device, DeviceEntry& entry, std::int64_t id)
    {
        const std::int64_t now = callbacks_.now();
        const std::int64_t flagAt = (entry.pace == Pace::resuming ? entry.heldSince : now) + heldFlagDelay;
        awaitAnswer(device, entry, id, link_.writes());
        HL::log(LogLevel::info, retryService, "holding ", kindName(entry.value.kind), " of device ",
                static_cast<long long>(id), " until its link is back");
        if (now < flagAt) {
            enter(entry, id, EntryState::held, Pace::resuming, flagAt);
            return;
        }
        device.setResponding(false);
        enter(entry, id, EntryState::held, Pace::resuming, now + backoff(entry, flaggedAttempts));
    }

    // The step of a held command: the flag of its device, and the writes that follow it at the
    // long back-off.
    void heldStep(Device& device, std::int64_t id, std::int64_t due, std::int64_t now)
    {
        DeviceEntry& entry = entries_.at(id);
        device.setResponding(false);
        if (due > entry.heldSince + heldFlagDelay) {
            resend(device, id, due, now);
            return;
        }
        enter(entry, id, EntryState::held, Pace::resuming, due + backoff(entry, flaggedAttempts));
    }

    // The one place where an entry's state and pace change, with the fields whose meaning depends
    // on them: the step's time (`stepDue` is `due` on its own step and given apart from it, none
    // while resuming) and since when it waits for the link. Its old step is taken off the
    // schedule and the new one put on it. A change into or out of the link's wait is logged.
    void enter(DeviceEntry& entry, std::int64_t id, EntryState state, Pace pace, std::int64_t due,
               std::int64_t stepDue = notScheduled)
    {
        const Phase before = phaseOf(entry.state, entry.pace);
        eraseScheduled(entry.due, id);
        if (entry.state == EntryState::held) --heldCount_;
        if (state == EntryState::held) ++heldCount_;
        if (pace != Pace::resuming)
            entry.heldSince = notScheduled;
        else if (entry.pace != Pace::resuming)
            entry.heldSince = callbacks_.now();
        entry.state = state;
        entry.pace = pace;
        entry.due = due;
        entry.stepDue = pace == Pace::ownStep ? due : pace == Pace::offStep ? stepDue : notScheduled;
        const Phase after = phaseOf(state, pace);
        if (after != before && (isLinkPhase(before) || isLinkPhase(after)))
            HL::log(LogLevel::info, retryService, kindName(entry.value.kind), " of device ", static_cast<long long>(id),
                    ": ", HL::textOf(phaseNames, before), " -> ", HL::textOf(phaseNames, after));
        if (const char* broken = brokenPromise(entry))
            HL::log(LogLevel::error, retryService, "the entry of device ", static_cast<long long>(id), " in ",
                    HL::textOf(phaseNames, after), " breaks its promise: ", broken);
        schedule(entry, id);
    }

    // What an entry's state and pace promise of its other fields: the first promise broken, or
    // none. Held, it waits in line for the link and has a step; resuming, it knows since when it
    // waits; on its own step, that step is when it is due; only a retry runs apart from its step
    // or resumes.
    static const char* brokenPromise(const DeviceEntry& entry)
    {
        const bool resuming = entry.pace == Pace::resuming;
        if (entry.state == EntryState::held && (!resuming || !entry.answerMark || entry.due == notScheduled))
            return "a held command resumes, waits in line and has a step";
        if (resuming != (entry.heldSince != notScheduled)) return "it knows since when it waits exactly while it resumes";
        if (entry.pace != Pace::ownStep && entry.state != EntryState::retry && entry.state != EntryState::held)
            return "only a retry runs apart from its own step";
        if (entry.pace == Pace::ownStep && (entry.due == notScheduled || entry.stepDue != entry.due))
            return "on its own step it is due at that step";
        if (entry.pace == Pace::offStep && entry.stepDue == notScheduled)
            return "apart from its own step it keeps that step's time";
        return nullptr;
    }

    // Writes only a value the device's stored properties do not hold yet. One the file does not
    // take now waits with the deferred writes, which reach it once it takes writes again, or at a
    // clean stop if it takes them by then: only then is the command kept for a restart.
    void store(Device& device, DeviceEntry& entry)
    {
        std::string text = heldCommandText(entry.value);
        if (text == entry.storedCommand) return;
        if (!storeHeldCommandNow(device, text)) {
            HL::log(LogLevel::warn, retryService, "cannot store the held ", kindName(entry.value.kind), " of device ",
                    static_cast<long long>(device.id()), " now: it waits with the deferred writes");
            device.storedProperties()->set(heldCommandProperty, text);
        }
        entry.storedCommand = std::move(text);
    }

    // The device's stored held command, if the entry stored one; nothing to write for a device
    // that is gone. A removal the file does not take now waits with the deferred writes.
    void forgetStored(std::int64_t id, DeviceEntry& entry)
    {
        if (entry.storedCommand.empty()) return;
        entry.storedCommand.clear();
        const std::shared_ptr<Device> device = storage_.getDevice(id);
        if (!device || storeHeldCommandNow(*device, "")) return;
        HL::log(LogLevel::warn, retryService, "cannot remove the stored held command of device ",
                static_cast<long long>(id), " now: the removal waits with the deferred writes");
        device->storedProperties()->remove(heldCommandProperty);
    }

    void erase(EntryMap::iterator found)
    {
        if (found->second.state == EntryState::held) --heldCount_;
        forgetStored(found->first, found->second);
        stopAwaitingAnswer(found->second);
        entries_.erase(found);
    }

    void restoreHeld(Device& device)
    {
        std::string text;
        if (!device.storedProperties()->getString(heldCommandProperty, text) || text.empty()) return;
        const std::int64_t id = device.id();
        const std::optional<RetryValue> value = parseHeldCommand(text);
        DeviceEntry& entry = entries_[id];
        entry.storedCommand = std::move(text);
        if (!value) {
            HL::log(LogLevel::warn, retryService, "dropping the unreadable held command of device ",
                    static_cast<long long>(id));
            erase(entries_.find(id));
            return;
        }
        HL::log(LogLevel::info, retryService, "restoring held ", kindName(value->kind), " of device ",
                static_cast<long long>(id), " from before the restart");
        if (!expect(device, *value, CommandResult::awaitingLink())) erase(entries_.find(id));
    }

    // A command that waits for its link's answer is stored with the device as it begins to
    // wait, so that a restart does not lose it. It waits for an answer counted for a frame later
    // than `after`.
    void awaitAnswer(Device& device, DeviceEntry& entry, std::int64_t id, std::uint64_t after)
    {
        store(device, entry);
        stopAwaitingAnswer(entry);
        entry.answerMark = after;
        entry.waitOrder = ++waits_;
        answerWaits_.emplace(entry.waitOrder, id);
    }

    void stopAwaitingAnswer(DeviceEntry& entry)
    {
        if (!entry.answerMark) return;
        answerWaits_.erase(entry.waitOrder);
        entry.answerMark.reset();
    }

    // The link's return (the module heard again, however its answer was counted, or the line
    // open again with its base ID read) releases every held command: each goes out within the
    // first back-off step of the return, a shortest first step after its last write at the
    // soonest, one a pass in the order of their due times, those due at once in the order they
    // were last held. An answer counted for a frame later than a
    // command's on its back-off shows that the link's far end takes frames, and that the
    // command's own frame got whatever answer it will get; a frame whose answer the link wrote
    // off as lost, while the link carries, got none. Such a command goes out again at its own
    // time or, if that is sooner, a shortest step of its current step after its last write. Two
    // writes of a command never come within one step, however the answers come. One whose check
    // is due keeps it. Only the commands that wait are looked at, and the link only while some do.
    void releaseAnswered()
    {
        if (answerWaits_.empty()) return;
        // While commands are held, the link's state is the one look a pass; else its answers.
        const bool held = heldCount_ > 0;
        if (held && !link_.isReady()) return;
        const std::uint64_t answeredThrough = link_.answeredThrough();
        const std::uint64_t settledThrough = link_.settledThrough();
        const bool answered = answeredThrough != answeredSeen_ || settledThrough != settledSeen_;
        if (!held && (!answered || !link_.isReady())) return;
        answeredSeen_ = answeredThrough;
        settledSeen_ = settledThrough;
        const std::int64_t now = callbacks_.now();
        for (auto waiting = answerWaits_.begin(); waiting != answerWaits_.end();) {
            const std::int64_t id = waiting->second;
            DeviceEntry& entry = entries_.at(id);
            const std::uint64_t mark = *entry.answerMark;
            const bool isHeld = entry.state == EntryState::held;
            const bool onBackoff = entry.state == EntryState::retry;
            const bool laterAnswered = answeredThrough > mark;
            const bool ownLost = answeredThrough < mark && settledThrough >= mark;
            if (!isHeld && !(onBackoff && (laterAnswered || ownLost))) {
                ++waiting;
                continue;
            }
            waiting = answerWaits_.erase(waiting);
            entry.answerMark.reset();
            if (isHeld) {
                release(entry, id, now);
                continue;
            }
            const std::int64_t soonest = soonestWrite(entry, entry.attempts, now);
            if (soonest < entry.due) enter(entry, id, EntryState::retry, Pace::offStep, soonest, entry.stepDue);
        }
    }

    // A held command goes out again once the module is back.
    void release(DeviceEntry& entry, std::int64_t id, std::int64_t now)
    {
        if (const std::shared_ptr<Device> device = storage_.getDevice(id)) endSilenceFlag(entry, *device);
        enter(entry, id, EntryState::retry, Pace::resuming, soonestWrite(entry, 0, now));
    }

    // A device is flagged for a held command while neither the module nor the device is heard:
    // the flag ends once either is. One the device earned by its own silence after its re-sends
    // stays until its report of the wanted state.
    static void endSilenceFlag(const DeviceEntry& entry, Device& device)
    {
        if (entry.attempts < checkAfterAttempt) device.setResponding(true);
    }

    // Now, or a shortest step of the attempt's after the command's last write if that is later.
    std::int64_t soonestWrite(const DeviceEntry& entry, std::int32_t attempts, std::int64_t now) const
    {
        if (entry.lastWrite == notScheduled) return now;
        return std::max(now, entry.lastWrite + shortestBackoff(entry, attempts));
    }

    // The entry whose step fell due at `due`, unless a call made while handling the step
    // ended it or started a new expectation.
    DeviceEntry* stillWaiting(std::int64_t id, std::int64_t due)
    {
        const auto found = entries_.find(id);
        return found != entries_.end() && found->second.due == due ? &found->second : nullptr;
    }

    void schedule(const DeviceEntry& entry, std::int64_t id)
    {
        schedule_.emplace(entry.due, id);
        HL::log(LogLevel::info, retryService, "scheduling to ", stateName(entry.state), " ", kindName(entry.value.kind),
                " of device ", static_cast<long long>(id), " in ", formatTimeLeft(entry.due, callbacks_.now()).c_str());
    }

    void unschedule(std::int64_t due, std::int64_t id)
    {
        if (!eraseScheduled(due, id)) return;
        HL::log(LogLevel::info, retryService, "removed scheduled retry/check of device ", static_cast<long long>(id),
                " in ", formatTimeLeft(due, callbacks_.now()).c_str());
    }

    bool eraseScheduled(std::int64_t due, std::int64_t id)
    {
        const auto [begin, end] = schedule_.equal_range(due);
        const auto found = std::find_if(begin, end, [id](const auto& step) { return step.second == id; });
        if (found == end) return false;
        schedule_.erase(found);
        return true;
    }

    // The back-off of a step after `attempts` re-sends. The pending count is every device with
    // an entry, this one included.
    std::int64_t backoff(const DeviceEntry& entry, std::int32_t attempts) const
    {
        std::int64_t delay = baseDelay(entry.value.kind) + randomDelay(attempts);
        delay += perPendingDevice * static_cast<std::int64_t>(entries_.size());
        if (!entry.direct) delay += adapterSurcharge;
        if (entry.heating) delay += heatingSurcharge;
        return delay;
    }

    // The shortest back-off a step after `attempts` re-sends can have: the lowest random part,
    // and the entry the only pending one. No write of a command comes closer to its last write
    // than the first step's (2.35 s for a radio switching).
    std::int64_t shortestBackoff(const DeviceEntry& entry, std::int32_t attempts) const
    {
        std::int64_t delay = baseDelay(entry.value.kind) + delayRange(attempts).lowest + perPendingDevice;
        if (!entry.direct) delay += adapterSurcharge;
        if (entry.heating) delay += heatingSurcharge;
        return delay;
    }

    static DelayRange delayRange(std::int32_t attempts)
    {
        const bool listed = attempts >= 0 && static_cast<std::size_t>(attempts) < randomDelays.size();
        return listed ? randomDelays[static_cast<std::size_t>(attempts)] : randomDelays.back();
    }

    std::int64_t randomDelay(std::int32_t attempts) const
    {
        return randomBetween(delayRange(attempts));
    }

    std::int64_t randomBetween(DelayRange range) const
    {
        return callbacks_.random().uniform(range.lowest, range.highest);
    }

    CallbackService& callbacks_;
    DataStorage& storage_;
    const CommandLink& link_;
    CallbackPromise commandRegistration_;
    EntryMap entries_;
    Schedule schedule_;
    AnswerWaits answerWaits_;
    // Set by a restore or factory reset until the replacement's load.
    bool homeReplaced_ = false;
    // The link's newest answered frame at the last look that found the link ready.
    std::uint64_t answeredSeen_ = 0;
    std::uint64_t settledSeen_ = 0;
    // Counts the commands that began to wait for an answer, for their order.
    std::uint64_t waits_ = 0;
    // The entries held for the link's return: while there are some, each pass looks at the link.
    std::size_t heldCount_ = 0;
};

RetryService::RetryService(CallbackService& callbacks, DataStorage& storage, VeskHandler& veskHandler,
                           const CommandLink& link)
    : impl_(std::make_unique<Impl>(callbacks, storage, veskHandler, link))
{
}

RetryService::~RetryService() = default;

void RetryService::expect(Device& device, RetryValue value, CommandResult result)
{
    impl_->expect(device, value, result);
}

void RetryService::processDue()
{
    impl_->processDue();
}

bool RetryService::isSwitchingPending(const Device& device, bool on) const
{
    return impl_->isSwitchingPending(device, on);
}

bool RetryService::expedite(const Device& device, bool on)
{
    return impl_->expedite(device, on);
}

void RetryService::removeDevice(std::int64_t deviceId)
{
    impl_->removeDevice(deviceId);
}

void RetryService::onDeviceReport(Device& device, Property property)
{
    impl_->onDeviceReport(device, property);
}

HL::CStringView RetryService::kindName(RetryValue::Kind kind)
{
    const KindRow* row = kindRow(kind);
    return row ? HL::CStringView(row->name) : HL::CStringView("<unknown>");
}

std::string RetryService::heldCommandText(RetryValue value)
{
    const KindRow* row = kindRow(value.kind);
    if (!row) return {};
    std::array<char, 32> number{};
    const auto written = std::to_chars(number.begin(), number.end(), row->number(value));
    std::string text(row->name.data(), row->name.size());
    text += ' ';
    text.append(number.data(), written.ptr);
    return text;
}

std::optional<RetryValue> RetryService::parseHeldCommand(const std::string& text)
{
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::optional<double> number = HL::parseDouble(text.c_str() + space + 1);
    if (!number) return std::nullopt;
    const HL::TemporaryStringView name(text.data(), space);
    for (const KindRow& row : kindRows) {
        // A number no command of the kind carries is none of this service's, whatever the file says.
        if (name == row.name) return row.stored.admit(*number) ? std::optional(row.fromNumber(*number)) : std::nullopt;
    }
    return std::nullopt;
}

std::int64_t RetryService::jitter() const
{
    return impl_->jitter();
}
