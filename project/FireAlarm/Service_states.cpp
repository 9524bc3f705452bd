// The alarm state machine: state changes, time-outs, the sirens-done step and the entry
// actions of every state.
#include "FireAlarm/Service.h"

#include "FireAlarm/GroupActions.h"
#include "callback/CallbackService.h"
#include "data/datastorage.h"
#include "triggers/ServiceValueTransaction.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskExternalAlarm.h"

using HL::LogLevel;

namespace FireAlarm {

namespace {

constexpr HL::CStringLiteralView sirensTriggeredType = "evt.alarm.sirens_triggered";
constexpr HL::CStringLiteralView externalReportType = "evt.alarm.ext_report";

void logStateChange(AlarmState oldState, AlarmState newState)
{
    HL::log(LogLevel::info, HL::LogTag::fireAlarm, "changing state '", toString(oldState), "' --> '",
            toString(newState), "'");
}

} // namespace

// Uses the state's own time-out; the overload below takes one from a remote command.
void Service::setAlarmState(AlarmState state)
{
    setAlarmState(state, stateTimeout(state));
}

// The new state is stored before its entry actions run, because those read it and may change it
// again. Such changes nest: test_untriggered goes on to ready or area_triggered before this call
// returns.
void Service::setAlarmState(AlarmState state, int64_t timeoutNs)
{
    const AlarmState oldState = alarmState_.state();
    logStateChange(oldState, state);
    alarmState_.setState(state);
    enterState(oldState, state, timeoutNs);
}

// Moves a state on when its time is up, whether or not every siren has confirmed. States without a
// case here ignore a time-out.
void Service::onTimeout()
{
    HL::log(LogLevel::info, HL::LogTag::fireAlarm, "timeout elapsed");
    switch (alarmState_.state()) {
    case AlarmState::test_triggering: return setAlarmState(AlarmState::test_triggered);
    case AlarmState::test_untriggering: return setAlarmState(AlarmState::test_untriggered);
    case AlarmState::fire_triggering: return setAlarmState(AlarmState::fire_triggered);
    case AlarmState::fire_untriggering: return setAlarmState(AlarmState::fire_untriggered);
    case AlarmState::remote_triggering: return setAlarmState(AlarmState::remote_triggered);
    case AlarmState::remote_untriggering:
    case AlarmState::remote_untriggering_local: return setAlarmState(AlarmState::remote_untriggered);
    // This state is entered while an area is still in alarm, so it falls back to that area's alarm
    // and not to ready.
    case AlarmState::remote_untriggering_area: return setAlarmState(AlarmState::area_triggered);
    case AlarmState::remote_wait_trigger: return startRemoteTriggering();
    case AlarmState::remote_wait_untrigger: return startRemoteUntriggering();
    default: return;
    }
}

// Reached from onTimeout and from applyTriggerSirens, neither of which has a transaction open, so
// it opens its own.
void Service::startRemoteTriggering()
{
    ServiceValueTransaction hold(*this);
    setAlarmState(AlarmState::remote_triggering);
}

void Service::startRemoteUntriggering()
{
    ServiceValueTransaction hold(*this);
    // If an area is still in alarm, the remote alarm ends in the state whose entry leaves the
    // sirens alone; otherwise remote_untriggering stops them all.
    setAlarmState(areas_.aggregateState() == AreaState::ready ? AlarmState::remote_untriggering
                                                                : AlarmState::remote_untriggering_area);
}

// Moves the alarm on once no siren is left to confirm. It is called after each input that can
// change the confirmations and at the end of the entry actions that start or stop sirens, so it
// must be harmless to call at any time: a state with no such step yields none and nothing happens.
void Service::onAllSirensDone()
{
    if (!sirenHandler_.allConfirmed()) return;
    const AlarmState state = alarmState_.state();
    const AlarmState next = sirensDoneState(state);
    if (next == AlarmState::none) return;
    HL::log(LogLevel::info, HL::LogTag::fireAlarm, "all sirens triggered");
    const HL::CStringView status = sirensDoneReport(state);
    // Published before the state change, because the change can run through to enterReady, which
    // clears the originSiteId_ sent here.
    if (!status.empty()) publishSirensTriggered(status);
    setAlarmState(next);
}

void Service::publishSirensTriggered(HL::TemporaryStringView status)
{
    Json::Value value;
    VeskExternalAlarm::remoteEscalationValue(value, status, originSiteId_);
    Json::Value report;
    VeskExternalAlarm::makeReport(report, value, false, sirensTriggeredType);
    VeskExternalAlarm::publish(veskHandler_, report);
}

// A client's "alarmState" is already in place when its request commits: it is entered with
// its own time-out; a client's confirmation moves the alarm on to the fire alarm.
void Service::applyAlarmStateRequest(AlarmState oldState, bool stateChanged, bool confirming)
{
    const AlarmState state = alarmState_.state();
    // setAlarmState is not used here, since it would read the new state as the old one. When a
    // request both changes the state and confirms, the change wins and the confirmation is
    // cleared.
    if (stateChanged) {
        confirmed_.setInternal(false);
        logStateChange(oldState, state);
        enterState(oldState, state, stateTimeout(state));
    } else if (confirming) {
        // If the sirens already sound, the triggering step is skipped: remote_triggered goes
        // straight to fire_triggered, while area_triggered goes to fire_triggering first.
        const bool sounding = state == AlarmState::test_triggered || state == AlarmState::fire_triggered ||
                              state == AlarmState::remote_triggered;
        setAlarmState(sounding ? AlarmState::fire_triggered : AlarmState::fire_triggering);
    }
}

// Enters ready even if the alarm is already there, so that its entry actions run in any case.
void Service::reset()
{
    areas_.reset();
    devices_.clear();
    setAlarmState(AlarmState::ready);
}

// The order matters because entry actions can change the state again. The time-out is armed first,
// or it would overwrite the one armed by the nested change; the fire report goes out first,
// because enterFireUntriggering forgets the device and a nested change could send its own report
// earlier.
void Service::enterState(AlarmState oldState, AlarmState newState, int64_t timeoutNs)
{
    armTimeout(timeoutNs);
    reportFireEdge(oldState, newState);
    runEntryActions(oldState, newState);
}

// A negative time-out means that the state has none and cancels the running one. Zero is a real
// time-out, due now.
void Service::armTimeout(int64_t timeoutNs)
{
    if (timeoutNs < 0) {
        stateTimeout_.cancel();
        HL::log(LogLevel::info, HL::LogTag::fireAlarm, "clearing timeout");
        return;
    }
    int64_t deadline = 0;
    // A sum beyond the 64-bit range is held at the latest possible time; wrapped around, it would
    // lie in the past and fire at once.
    if (__builtin_add_overflow(callbackService_.now(), timeoutNs, &deadline)) deadline = INT64_MAX;
    stateTimeout_ = callbackService_.callAt(deadline, {this, &Service::onTimeout});
    HL::log(LogLevel::info, HL::LogTag::fireAlarm, "setting timeout for ", double(timeoutNs) / 1e9, "s");
}

// The alarm service hears "activ" once when a fire alarm starts and "deactiv" once when it
// ends.
void Service::reportFireEdge(AlarmState oldState, AlarmState newState)
{
    // Moves within the fire states, such as fire_triggering to fire_triggered, are no edge and
    // send nothing.
    if (isFireState(oldState) == isFireState(newState)) return;
    Json::Value value;
    if (isFireState(newState)) {
        // fireDevice_ can be empty, for example when a client requested the fire alarm and no area
        // escalated.
        VeskExternalAlarm::escalationValue(value, "activ", fireDevice_);
    } else {
        VeskExternalAlarm::escalationValue(value, "deactiv", std::nullopt);
    }
    Json::Value report;
    VeskExternalAlarm::makeReport(report, value, false, externalReportType);
    VeskExternalAlarm::publish(veskHandler_, report);
}

void Service::runEntryActions(AlarmState oldState, AlarmState newState)
{
    switch (newState) {
    // none is never a resting state; it leads on to ready at once.
    case AlarmState::none: return setAlarmState(AlarmState::ready);
    case AlarmState::ready: return enterReady();
    case AlarmState::test_triggering: return enterTestTriggering();
    case AlarmState::test_triggered:
    case AlarmState::fire_triggered:
    // Triggering is over, by confirmation or by time-out, so the siren handler's bookkeeping is
    // reset.
    case AlarmState::remote_triggered: return sirenHandler_.reset();
    case AlarmState::test_untriggering:
    case AlarmState::remote_untriggering: return enterUntriggering();
    case AlarmState::test_untriggered:
    case AlarmState::fire_untriggered:
    case AlarmState::remote_untriggered: return enterUntriggered();
    case AlarmState::fire_triggering: return enterFireTriggering(oldState);
    case AlarmState::fire_untriggering: return enterFireUntriggering();
    case AlarmState::remote_triggering: return enterRemoteTriggering(oldState);
    // Nothing is stopped on entry, because an area still needs its sirens.
    case AlarmState::remote_untriggering_area: return onAllSirensDone();
    case AlarmState::remote_untriggering_local: return enterRemoteUntriggeringLocal();
    default: return;
    }
}

// Everything of the alarm is forgotten; the devices get their states back before their
// alarms are marked cleared.
void Service::enterReady()
{
    confirmed_.setInternal(false);
    remoteActivations_.clear();
    fireDevice_.reset();
    originSiteId_.clear();
    devices_.clear();
    areas_.reset();
    sirenHandler_.stop();
    sirenHandler_.reset();
    restorePlan_.restore(dataStorage_);
    devices_.markAlarmsCleared(veskHandler_, dataStorage_);
}

// The siren check stands last, here and in the other entry actions: it may change the state, and
// anything after it would run in the wrong one.
void Service::enterTestTriggering()
{
    sirenHandler_.triggerAll(groups_.sirens);
    lastTested_.setNow();
    applyDeviceGroups();
    onAllSirensDone();
}

// Shared by the test and the remote alarm. Unlike the end of a fire alarm it leaves devices_ and
// areas_ alone, so a sensor alarm that arose meanwhile survives.
void Service::enterUntriggering()
{
    sirenHandler_.stop();
    restorePlan_.restore(dataStorage_);
    onAllSirensDone();
}

void Service::enterUntriggered()
{
    // An area still in alarm takes the alarm back to area_triggered instead of ready.
    setAlarmState(areas_.aggregateState() == AreaState::ready ? AlarmState::ready : AlarmState::area_triggered);
}

void Service::enterFireTriggering(AlarmState oldState)
{
    lastTriggered_.setNow();
    sirenHandler_.triggerAll(groups_.sirens);
    // Coming from a sounding state, the groups were applied on the way in and are not applied
    // again.
    if (!isSoundingState(oldState)) applyDeviceGroups();
    // Set before the siren check, which may publish this id.
    originSiteId_ = dataStorage_.getSiteData();
    onAllSirensDone();
}

// The end of a fire alarm ends the areas' alarms too, so enterUntriggered finds them ready unless
// a new one starts meanwhile.
void Service::enterFireUntriggering()
{
    fireDevice_.reset();
    devices_.clear();
    areas_.reset();
    sirenHandler_.stop();
    devices_.markAlarmsCleared(veskHandler_, dataStorage_);
    restorePlan_.restore(dataStorage_);
    onAllSirensDone();
}

void Service::enterRemoteTriggering(AlarmState oldState)
{
    sirenHandler_.triggerAll(groups_.sirens);
    if (!isSoundingState(oldState)) applyDeviceGroups();
    onAllSirensDone();
}

void Service::enterRemoteUntriggeringLocal()
{
    devices_.clear();
    areas_.reset();
    originSiteId_.clear();
    // Each site is reported before the map is cleared. A deactivation that arrives from one of
    // them later finds no entry and is not reported again.
    for (const auto& [siteId, siteName] : remoteActivations_) VeskExternalAlarm::reportRemoteDeactivated(veskHandler_, siteId);
    remoteActivations_.clear();
    sirenHandler_.stop();
    devices_.markAlarmsCleared(veskHandler_, dataStorage_);
    restorePlan_.restore(dataStorage_);
    onAllSirensDone();
}

void Service::applyDeviceGroups()
{
    if (enabled().get()) FireAlarm::applyDeviceGroups(restorePlan_, groups_);
}

} // namespace FireAlarm
