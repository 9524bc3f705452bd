// What moves the fire alarm besides the app's requests: the devices' alarm events and
// siren reports, the alarm service's remote commands, the areas' state changes and the
// changes of the home model. Each input is reported to the app once.
#include "FireAlarm/Service.h"

#include "FireAlarm/RemoteCommand.h"
#include "data/device.h"
#include "triggers/ServiceValueTransaction.h"
#include "util/Format.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskAlarmState.h"
#include "vesk/VeskExternalAlarm.h"

namespace FireAlarm {

namespace {

// Sent as the type of the report that applyRemoteActivation publishes for each activation it
// accepts.
constexpr HL::CStringLiteralView remoteActivationType = "evt.alarm.remote_activation";

// The remote states from the waiting time up to the sounding alarm. The untriggering states are
// left out on purpose: a new activation during them starts the waiting time again, and a
// deactivation during them changes no state.
bool isRemoteAlarm(AlarmState state)
{
    return state == AlarmState::remote_wait_trigger || state == AlarmState::remote_triggering ||
           state == AlarmState::remote_triggered;
}

// The states that an area's alarm may replace with area_triggered. test_untriggering is not among
// them: an area that triggers then is picked up by enterUntriggered, which looks at the areas once
// the test is over.
bool isReadyOrTest(AlarmState state)
{
    return state == AlarmState::ready || state == AlarmState::test_triggering ||
           state == AlarmState::test_triggered;
}

// The states in which an area that is over stops nothing.
bool holdsSirens(AlarmState state)
{
    return isSoundingState(state) || state == AlarmState::remote_wait_untrigger;
}

} // namespace

// Sorts an event by what silenced it. A service that maps to no alarm kind is dropped in each
// branch, so events of foreign services never reach the areas.
void Service::onAlarmEvent(Device& device, const VeskAlarmEventView& event)
{
    if (!enabled().get() || isIgnored(device.id())) return;
    switch (event.silencedBy) {
    case SilencedBy::none:
        // A test event only touches the device's area; it is never recorded in devices_ as an
        // alarm.
        if (event.test) {
            if (!kindsOfService(event.service).empty()) onSensorTest(device, event.active);
        } else if (const std::optional<AlarmKind> kind = kindOfEvent(event.service, event.event)) {
            onSensorAlarm(device, *kind, event.active);
        }
        return;
    case SilencedBy::button:
        if (!kindsOfService(event.service).empty()) onButtonSilenced(device, event.active);
        return;
    case SilencedBy::sensor:
    case SilencedBy::command:
    case SilencedBy::other:
        if (const AlarmKinds kinds = kindsOfService(event.service); !kinds.empty())
            onSensorSilenced(device, kinds, event.active);
        return;
    }
}

// Updates the device record first, then the sirens, then the areas, and asks last whether the
// siren step is complete. The transaction is opened before the first change, so it spans every
// change of this input.
void Service::onSensorAlarm(Device& device, AlarmKind kind, bool active)
{
    ServiceValueTransaction hold(*this);
    devices_.clearPendingKind(device, kind);
    if (active) {
        devices_.add(device, kind);
        sirenHandler_.sensorTriggered(device);
    } else {
        devices_.removeKind(device, kind);
        // A device can alarm for several kinds at once. If it alarms for two and one ends,
        // devices_ still contains it and the siren handler hears nothing; it is told when the last
        // kind is gone.
        if (!devices_.contains(device)) sirenHandler_.sensorSilenced(device);
    }
    areas_.onSensorAlarm(device, kind, active);
    onAllSirensDone();
}

void Service::onSensorTest(Device& device, bool active)
{
    ServiceValueTransaction hold(*this);
    areas_.resetDeviceArea(device, active);
}

// The siren step runs before the area is reset: if it leads to enterUntriggered, that method still
// sees the area as it was before the button was pressed. The kinds recorded in devices_ stay.
void Service::onButtonSilenced(Device& device, bool active)
{
    ServiceValueTransaction hold(*this);
    sirenHandler_.sensorSilenced(device);
    onAllSirensDone();
    areas_.resetDeviceArea(device, active);
}

// Only the start of the silence counts; an event with active false changes nothing here.
void Service::onSensorSilenced(Device& device, AlarmKinds kinds, bool active)
{
    ServiceValueTransaction hold(*this);
    if (active) areas_.endSensorAlarms(device, kinds);
}

// Does not ask enabled(), unlike onAlarmEvent. The report may be the last confirmation awaited,
// hence the check that follows.
void Service::onSirenState(Device& device, bool on, int8_t)
{
    ServiceValueTransaction hold(*this);
    sirenHandler_.onSirenState(device, on);
    onAllSirensDone();
}

// Drops commands while the alarm is disabled, from another topic or unreadable. The siren command
// is tested first because its status means something else: it ends a waiting time instead of
// adding or removing a site.
void Service::onCommand(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    if (!enabled().get() || topic != commandTopic) return;
    const std::optional<RemoteCommand> command = RemoteCommand::fromMessage(message, payload);
    if (!command) return;
    if (command->command == RemoteCommand::Command::triggerSirens) return applyTriggerSirens(*command);
    if (command->status == RemoteCommand::Status::activ) return applyRemoteActivation(*command);
    applyRemoteDeactivation(*command);
}

// The activations in force are held in memory until the alarm is over, from whatever the
// bus brings: a bound keeps them small. A site's id is the first word of its site data file,
// which holds 64 bytes at most; a name is only kept, never sent, and 256 bytes hold any
// name a person gives a site. Far more sites than one building has can be in force at once.
bool Service::acceptsRemoteSite(const RemoteCommand& command) const
{
    const std::string& id = command.originSiteId;
    // Logs the reason and returns false, so each check below can return its result directly.
    const auto refuse = [](auto... why) {
        HL::log(HL::LogLevel::warn, HL::LogTag::fireAlarm, "refusing a remote activation: ", why...);
        return false;
    };
    // The id's length is checked first, because the later refusals quote the id in the log. A
    // length of exactly the maximum passes.
    if (id.size() > maxRemoteSiteIdBytes)
        return refuse("origin_site_id of ", id.size(), " bytes (at most ", maxRemoteSiteIdBytes, ")");
    if (command.originSiteName.size() > maxRemoteSiteNameBytes)
        return refuse("site ", HL::Text::quote(id), ": origin_site_name of ", command.originSiteName.size(),
                      " bytes (at most ", maxRemoteSiteNameBytes, ")");
    // A full map still accepts a site it already holds, since that only overwrites the name and
    // adds no entry.
    if (remoteActivations_.size() >= maxRemoteSites && !remoteActivations_.contains(id))
        return refuse("site ", HL::Text::quote(id), ": ", maxRemoteSites, " sites are in force already");
    return true;
}

// A fire alarm outranks a remote one, so during it an activation is neither stored nor reported.
// Otherwise the site is stored and reported even when a remote alarm already runs; only the state
// change is skipped then.
void Service::applyRemoteActivation(const RemoteCommand& command)
{
    const AlarmState state = alarmState_.state();
    if (isFireState(state)) return;
    if (!acceptsRemoteSite(command)) return;
    remoteActivations_[command.originSiteId] = command.originSiteName;
    Json::Value value;
    VeskExternalAlarm::remoteEscalationValue(value, "activ", command.originSiteId);
    Json::Value report;
    VeskExternalAlarm::makeReport(report, value, false, remoteActivationType);
    VeskExternalAlarm::publish(veskHandler_, report);
    // With site A in force, an activation from B adds a second entry, but originSiteId_ and the
    // running time-out stay those of A.
    if (isRemoteAlarm(state)) return;
    ServiceValueTransaction hold(*this);
    originSiteId_ = command.originSiteId;
    // The command brings its own waiting time. A negative one arms no time-out, and the state then
    // waits for a siren command.
    setAlarmState(AlarmState::remote_wait_trigger, command.timeout);
}

// A site is reported as deactivated only if it was in force, so a repeated command is not reported
// twice. With A and B in force, A's deactivation leaves one entry and the alarm goes on; B's then
// starts the untriggering wait.
void Service::applyRemoteDeactivation(const RemoteCommand& command)
{
    if (remoteActivations_.erase(command.originSiteId) != 0)
        VeskExternalAlarm::reportRemoteDeactivated(veskHandler_, command.originSiteId);
    if (!remoteActivations_.empty() || !isRemoteAlarm(alarmState_.state())) return;
    ServiceValueTransaction hold(*this);
    setAlarmState(AlarmState::remote_wait_untrigger, command.timeout);
}

// Cuts a waiting time short: it takes the same step that onTimeout would take later. In any state
// other than the matching wait the command has no effect.
void Service::applyTriggerSirens(const RemoteCommand& command)
{
    const AlarmState state = alarmState_.state();
    if (command.status == RemoteCommand::Status::activ && state == AlarmState::remote_wait_trigger)
        startRemoteTriggering();
    if (command.status == RemoteCommand::Status::deactiv && state == AlarmState::remote_wait_untrigger)
        startRemoteUntriggering();
}

// An area escalates either because its time elapsed or because it was confirmed; the flag passed
// on keeps the two apart.
void Service::onAreaStateChanged(int64_t areaId, HL::RoomType roomType, AreaState state)
{
    if (!enabled().get()) return;
    switch (state) {
    case AreaState::triggered: return onAreaTriggered(areaId, roomType);
    case AreaState::elapsed: return onAreaEscalated(areaId, roomType, false);
    case AreaState::confirmed: return onAreaEscalated(areaId, roomType, true);
    case AreaState::ready:
    case AreaState::dismissed: return onAreaOver(areaId);
    default: return;
    }
}

void Service::onAreaTriggered(int64_t areaId, HL::RoomType roomType)
{
    sirenHandler_.triggerArea(groups_.sirens, roomType, areaId);
    if (isReadyOrTest(alarmState_.state())) setAlarmState(AlarmState::area_triggered);
}

// Whether the whole alarm follows the area depends on escalation_: with none set, the alarm goes
// no further than area_triggered.
void Service::onAreaEscalated(int64_t areaId, HL::RoomType roomType, bool confirmedArea)
{
    if (confirmedArea) confirmed_.setInternal(true);
    sirenHandler_.triggerArea(groups_.sirens, roomType, areaId);
    // Must be set before the state change below, because reportFireEdge sends it. The first device
    // is kept when further areas escalate.
    if (!fireDevice_) {
        if (const std::optional<AreaSensor> first = areas_.firstSensor(areaId)) fireDevice_ = first->deviceId;
    }
    if (!escalation_.isNone()) return setAlarmState(AlarmState::fire_triggering);
    if (isReadyOrTest(alarmState_.state())) setAlarmState(AlarmState::area_triggered);
}

void Service::onAreaOver(int64_t areaId)
{
    const AlarmState state = alarmState_.state();
    // While the whole alarm sounds, the sirens no longer belong to one area, so they must not stop
    // with it.
    if (holdsSirens(state)) return;
    sirenHandler_.stopArea(areaId);
    // With two areas in alarm, the end of the first stops its sirens but leaves the state alone;
    // only the end of the second makes the aggregate ready.
    if (areas_.aggregateState() != AreaState::ready) return;
    // Both tests use the state read at the top, so at most one of them applies, even though the
    // first may change the state.
    if (state == AlarmState::area_triggered) setAlarmState(AlarmState::ready);
    if (state == AlarmState::remote_untriggering_area) setAlarmState(AlarmState::remote_untriggering);
}

void Service::onDelete(Component component, int64_t id)
{
    switch (component) {
    case Component::device: return onDeviceDeleted(id);
    case Component::room: return areas_.onRoomDeleted(id);
    case Component::area: return areas_.onAreaDeleted(id);
    default: return;
    }
}

// A deleted device is forgotten everywhere the alarm remembers it; when it was the last
// siren still to confirm, the alarm moves on now.
void Service::onDeviceDeleted(int64_t deviceId)
{
    // Everything is removed before the siren step is checked: that step can restore the plan,
    // which must no longer name the deleted device.
    ServiceValueTransaction hold(*this);
    areas_.onDeviceDeleted(deviceId);
    devices_.removeDevice(deviceId);
    restorePlan_.remove(deviceId);
    sirenHandler_.deviceDeleted(deviceId);
    onAllSirensDone();
}

void Service::onDeviceEdit(const Device& device)
{
    areas_.onDeviceEdited(device);
}

void Service::onRoomEdit(const Room& room)
{
    areas_.onRoomEdited(room);
}

} // namespace FireAlarm
