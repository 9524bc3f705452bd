// The fire alarm as a whole: its members and registrations, its JSON, the data read, the
// "supported" rule and the app's set and edit requests.
#include "FireAlarm/Service.h"

#include "FireAlarm/GroupActions.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "request/RequestError.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/TriggerClassHandler.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "util/JsonTextObject.h"
#include "util/LogTags.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

namespace FireAlarm {

namespace {

constexpr int64_t second = 1'000'000'000;
const std::string serviceName = "fireAlarm";

// "setting '<a>' and '<b>' in the same request is not allowed."; always true.
bool rejectCombination(HL::TemporaryStringView a, HL::TemporaryStringView b, Message* request)
{
    if (!request || request->isAnswered()) return true;
    HL::basic_buffer<1024> text;
    text.appendAll("setting '", a, "' and '", b, "' in the same request is not allowed.");
    request->respondError(text.view());
    return true;
}

// The service's own properties, then the device groups in the order given.
template <std::size_t N>
ServicePropertyTransaction::PropertyList withGroups(std::initializer_list<ServiceProperty*> own,
                                                    const std::array<ServiceProperty*, N>& groups)
{
    ServicePropertyTransaction::PropertyList properties(own);
    properties.insert(properties.end(), groups.begin(), groups.end());
    return properties;
}

bool isGroupOf(const DeviceGroups& groups, const ServiceProperty* property)
{
    for (const GroupRow& row : groupRows) {
        if (property == &groups[row.group]) return true;
    }
    return false;
}

} // namespace

Service::Service(DataStorage& dataStorage, ServiceNotifier& notifier, TriggerClassHandler& classes,
                 CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, const Hub::Site& site)
    : ServiceValue(notifier), dataStorage_(dataStorage), classes_(classes), callbackService_(callbackService),
      veskHandler_(veskHandler), escalation_(*this, site), delay_("delay", *this, 120 * second, 0, 300 * second),
      commonAreaDelay_("commonAreaDelay", *this, 0, 0, 300 * second),
      areas_(*this, escalation_, delay_, commonAreaDelay_, callbackService, veskHandler),
      areasProperty_(*this, areas_), alarmState_(*this, areas_), lastTriggered_("lastTriggered", *this),
      lastTested_("lastTested", *this), confirmed_("confirmed", *this), triggeredDevices_("triggeredDevices", *this),
      triggeredRooms_("triggeredRooms", *this, triggeredDevices_), devices_(triggeredDevices_),
      groups_(*this, classes), sirenHandler_(dataStorage),
      editProperties_(withGroups({&delay_, &commonAreaDelay_, &escalation_}, groups_.inOrder(editOrder))),
      setProperties_{&areasProperty_, &alarmState_,    &confirmed_,  &triggeredDevices_,
                     &triggeredRooms_, &lastTriggered_, &lastTested_},
      alarmReportSubscription_(eventHub.onAlarm({this, &Service::onAlarmEvent})),
      sirenStateSubscription_(eventHub.onSirenState({this, &Service::onSirenState})),
      veskEventSubscription_(veskHandler.addTopicEventListener({commandTopic.toString()}, {this, &Service::onCommand})),
      fireSensorsSubscription_(classes.fireSensors().subscribe({this, &Service::updateSupported}))
{
    dataStorage_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::DeviceEditListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::RoomEditListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
    dataStorage_.addListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
    areas_.setStateCallback({this, &Service::onAreaStateChanged});
}

Service::~Service()
{
    areas_.setStateCallback({});
    dataStorage_.removeListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::RoomEditListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::DeviceEditListener*>(this));
    dataStorage_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
}

HL::TemporaryStringView Service::name() const
{
    return serviceName;
}

bool Service::loadProperties()
{
    bool loaded = true;
    for (ServiceProperty* property : withGroups({&delay_, &commonAreaDelay_, &escalation_, &lastTriggered_,
                                                 &lastTested_},
                                                groups_.inOrder(loadOrder))) {
        loaded = property->load() && loaded;
    }
    return loaded;
}

void Service::addJson(Json::Value& out) const
{
    for (const auto* list : {&editProperties_, &setProperties_}) {
        for (const ServiceProperty* property : *list) property->toJson(out[property->name()]);
    }
    out["_dbg"] = debugJson();
}

// The groups' texts are large and kept by the groups between their changes: the object refers
// to them rather than copy them. Every other property appends its text.
void Service::addJsonText(HL::JsonTextObject& out) const
{
    for (const GroupRow& row : groupRows) {
        const ServiceDeviceGroup& group = groups_[row.group];
        out.keptMember(group.name(), group.jsonText());
    }
    for (const auto* list : {&editProperties_, &setProperties_}) {
        for (const ServiceProperty* property : *list) {
            if (!isGroupOf(groups_, property)) property->appendJsonText(out.member(property->name()));
        }
    }
    HL::appendJsonText(debugJson(), out.member("_dbg"));
}

Json::Value Service::debugJson() const
{
    Json::Value debug(Json::objectValue);
    const HL::CStringView alarmName = toString(alarmState_.state());
    debug["alrm_state"] = Json::Value(alarmName.begin(), alarmName.end());
    const HL::CStringView areaName = toString(areas_.aggregateState());
    debug["area_state"] = Json::Value(areaName.begin(), areaName.end());
    debug["sirens_left"] = Json::UInt64(sirenHandler_.sirensLeft());
    return debug;
}

void Service::onDataRead()
{
    devices_.clear();
    devices_.forgetPending();
    restorePlan_.clear();
    sirenHandler_.forget();
    stateTimeout_.cancel();
    remoteActivations_.clear();
    fireDevice_.reset();
    originSiteId_.clear();
    confirmed_.setInternal(false);
    alarmState_.setState(AlarmState::ready);
}

// What a client's "ready" starts (silencing, the states given back, the end reported to the
// alarm service) is done here. The confirmations it would wait for cannot come from a model
// that is about to go: the alarm moves on as when every siren has confirmed, so that the alarm
// service hears that the sirens stopped, as after a client's "ready".
void Service::onPreReplaceAll()
{
    const AlarmState state = alarmState_.state();
    if (state == AlarmState::ready) return;
    HL::log(HL::LogLevel::info, HL::LogTag::fireAlarm, "the home is replaced: the alarm ends");
    ServiceValueTransaction hold(*this);
    confirmed_.setInternal(false);
    if (const AlarmState target = readyTarget(state); target != state) setAlarmState(target);
    sirenHandler_.reset();
    onAllSirensDone();
    areas_.reset();
}

void Service::updateSupported(ChangedEvent event, int64_t)
{
    const bool has = !classes_.fireSensors().devices().empty();
    if (has == supported().get()) return;
    supported().update(has, event != ChangedEvent::reloaded);
}

bool Service::isActive() const
{
    if (!enabled().get()) return false;
    switch (alarmState_.state()) {
    case AlarmState::test_triggering:
    case AlarmState::test_triggered:
    case AlarmState::fire_triggering:
    case AlarmState::fire_triggered:
    case AlarmState::remote_wait_trigger:
    case AlarmState::remote_triggering:
    case AlarmState::remote_triggered: return true;
    default: return false;
    }
}

bool Service::isIgnored(int64_t deviceId) const
{
    return !groups_.blacklist.valueFor(deviceId).empty();
}

bool Service::set(const Json::Value& param, Message* request)
{
    return applyRequest(param, request, false, setProperties_);
}

bool Service::edit(const Json::Value& param, Message* request)
{
    return applyRequest(param, request, true, editProperties_);
}

bool Service::validateSet(const Json::Value& param, Message* request)
{
    return ServicePropertyTransaction::validateAll(setProperties_, param, request);
}

// All or nothing: the properties are set in one transaction, the combination rules are
// checked on what really changed, and only after the commit does the alarm move; the app
// hears of all of it in one notification, before the answer.
bool Service::applyRequest(const Json::Value& param, Message* request, bool isEdit,
                           const ServicePropertyTransaction::PropertyList& properties)
{
    if (!request) return false;
    const AlarmState oldState = alarmState_.state();
    const ExternalAlarmState oldClient = alarmState_.externalState();
    ServiceValueTransaction hold(*this);
    ServicePropertyTransaction batch(database());
    if (!batch.isActive()) return HL::respondIfFailed(false, request, "failed to start transaction");
    if (!batch.setAll(param, properties, request)) return false;
    const bool areasChanged = batch.contains(areasProperty_);
    const bool stateChanged = batch.contains(alarmState_);
    const bool confirming = batch.contains(confirmed_) && confirmed_.get();
    const bool escalationChanged = batch.contains(escalation_);
    const bool blacklistChanged = batch.contains(groups_.blacklist);
    const AlarmState newState = alarmState_.state();
    if (stateChanged && batch.contains(confirmed_)) return !rejectCombination("alarmState", "confirmed", request);
    if (areasChanged && stateChanged) return !rejectCombination("areas", "alarmState", request);
    if (areasChanged && batch.contains(confirmed_)) return !rejectCombination("areas", "confirmed", request);
    if (confirming && oldClient != ExternalAlarmState::area && oldClient != ExternalAlarmState::fire) {
        respondCannotConfirm(oldClient, request);
        return false;
    }
    if (!batch.commit(request)) return false;
    if (isEdit) markEdited();
    applyAlarmStateRequest(oldState, stateChanged, confirming);
    if (blacklistChanged) applyBlacklist();
    if (escalationChanged && escalation_.get() == EscalationProperty::value_t::full &&
        newState == AlarmState::area_triggered &&
        (areas_.aggregateState() == AreaState::elapsed || areas_.aggregateState() == AreaState::confirmed)) {
        setAlarmState(AlarmState::fire_triggering);
    }
    return true;
}

// Devices the blacklist now ignores leave the alarm: the triggered devices first, then the
// areas' sensors, whose area changes reach the service in one batch.
void Service::applyBlacklist()
{
    devices_.removeBlacklisted(groups_.blacklist);
    areas_.removeBlacklisted(groups_.blacklist);
}

} // namespace FireAlarm
