#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "FireAlarm/AlarmKind.h"
#include "FireAlarm/AlarmState.h"
#include "FireAlarm/AlarmStateProperty.h"
#include "FireAlarm/Areas.h"
#include "FireAlarm/AreasProperty.h"
#include "FireAlarm/DeviceGroups.h"
#include "FireAlarm/Devices.h"
#include "FireAlarm/EscalationProperty.h"
#include "FireAlarm/RestorePlan.h"
#include "callback/CallbackPromise.h"
#include "data/store/DataInterfaces.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/SirenHandler.h"
#include "triggers/TriggerClass.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceBoolProperty.h"
#include "triggers/properties/ServiceDelay.h"
#include "triggers/properties/ServiceDeviceOrderedSet.h"
#include "triggers/properties/ServiceDeviceRoomSet.h"
#include "triggers/properties/ServiceLastTriggered.h"
#include "triggers/properties/ServiceReadOnlyTime.h"
#include "util/StringView.h"

class CallbackService;
class DataStorage;
class Device;
class EventHub;
class Room;
class TriggerClassHandler;
class VeskAlarmEventView;
class VeskHandler;
class VeskMessage;

namespace Hub {
class Site;
}

namespace FireAlarm {

struct RemoteCommand;

// The fire alarm, the service "fireAlarm": an alarm state machine of eighteen states fed by
// the alarm events of the home's fire, heat and CO sensors, the states of the alarm areas,
// the alarm service's remote commands, the app's requests and the changes of the home
// model. On its way through an alarm it sounds and stops the sirens, switches the device
// groups and gives their states back, reports to the alarm service and tells the app of
// every change, once per input. Main thread only; it hands its own address to every
// registration, so it is never copied or moved.
class Service final : public ServiceValue,
                      public DataInterfaces::DataReadListener,
                      public DataInterfaces::DeviceEditListener,
                      public DataInterfaces::RoomEditListener,
                      public DataInterfaces::DeleteListener,
                      public DataInterfaces::PreDeleteListener {
public:
    Service(DataStorage& dataStorage, ServiceNotifier& notifier, TriggerClassHandler& classes,
            CallbackService& callbackService, EventHub& eventHub, VeskHandler& veskHandler, const Hub::Site& site);
    ~Service() override;

    // Ends whatever alarm runs; called after the service was enabled or disabled.
    void reset() override;
    DataStorage* dataStorage() const override { return &dataStorage_; }
    HL::TemporaryStringView name() const override;
    bool edit(const Json::Value& param, Message* request) override;
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;
    bool loadProperties() override;
    void addJson(Json::Value& out) const override;
    void addJsonText(HL::JsonTextObject& out) const override;

    // Drops the triggered devices, the restore plan, the sirens and sensors on record and
    // what awaits confirmation, and forces the state to ready with no entry action: after a
    // load of the home model nothing of an alarm is left running, and nothing refers to a
    // device of a model loaded before.
    void onDataRead() override;
    void onDelete(Component component, int64_t id) override;
    void onPreDelete(Component, int64_t) override {}
    // The whole model is about to be replaced: a running alarm ends as a client's "ready"
    // ends it, while its devices still exist to be silenced and given their states back.
    void onPreReplaceAll() override;
    void onDeviceEdit(const Device& device) override;
    void onRoomEdit(const Room& room) override;

    AlarmState alarmState() const { return alarmState_.state(); }
    // Whether timers and room heating hold still: the sounding states and the wait for a
    // remote alarm, while enabled.
    bool isActive() const;

    // The state change proper: logged, stored, then the entry actions of the state. The
    // first form arms the state's own time-out; a negative time-out arms none.
    void setAlarmState(AlarmState state);
    void setAlarmState(AlarmState state, int64_t timeoutNs);
    void onTimeout();
    // Moves a triggering or untriggering state on once no siren is left to confirm.
    void onAllSirensDone();
    void startRemoteTriggering();
    void startRemoteUntriggering();

    // Inputs.
    void onAlarmEvent(Device& device, const VeskAlarmEventView& event);
    void onSirenState(Device& device, bool on, int8_t mode);
    // The alarm service's commands, which arrive on commandTopic alone.
    void onCommand(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    static constexpr HL::CStringLiteralView commandTopic = "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1";
    void onAreaStateChanged(int64_t areaId, HL::RoomType roomType, AreaState state);
    void updateSupported(ChangedEvent event, int64_t deviceId);

    // The device's value in "blacklist" is set: the alarm ignores its events.
    bool isIgnored(int64_t deviceId) const;

    // For tests and benchmarks: what the service holds.
    const EscalationProperty& escalation() const { return escalation_; }
    const ServiceBoolProperty& confirmed() const { return confirmed_; }
    const ServiceDeviceOrderedSet& triggeredDevices() const { return triggeredDevices_; }
    const SirenHandler& sirenHandler() const { return sirenHandler_; }
    const Areas& areas() const { return areas_; }
    const std::string& originSiteId() const { return originSiteId_; }
    std::optional<int64_t> fireDevice() const { return fireDevice_; }
    size_t remoteActivationCount() const { return remoteActivations_.size(); }

    // The bounds of the remote activations in force; an activation beyond them is refused.
    static constexpr size_t maxRemoteSites = 256;
    static constexpr size_t maxRemoteSiteIdBytes = 64;
    static constexpr size_t maxRemoteSiteNameBytes = 256;

private:
    void enterState(AlarmState oldState, AlarmState newState, int64_t timeoutNs);
    void armTimeout(int64_t timeoutNs);
    void reportFireEdge(AlarmState oldState, AlarmState newState);
    void runEntryActions(AlarmState oldState, AlarmState newState);
    void enterReady();
    void enterTestTriggering();
    void enterUntriggering();
    void enterUntriggered();
    void enterFireTriggering(AlarmState oldState);
    void enterFireUntriggering();
    void enterRemoteTriggering(AlarmState oldState);
    void enterRemoteUntriggeringLocal();
    void applyDeviceGroups();
    void restoreDevices();
    void publishSirensTriggered(HL::TemporaryStringView status);
    // "_dbg": the state machine's and the areas' states and the sirens still to confirm.
    Json::Value debugJson() const;

    bool applyRequest(const Json::Value& param, Message* request, bool isEdit,
                      const ServicePropertyTransaction::PropertyList& properties);
    void applyAlarmStateRequest(AlarmState oldState, bool stateChanged, bool confirming);
    void applyBlacklist();

    void onSensorAlarm(Device& device, AlarmKind kind, bool active);
    void onSensorTest(Device& device, bool active);
    void onButtonSilenced(Device& device, bool active);
    void onSensorSilenced(Device& device, AlarmKinds kinds, bool active);
    bool acceptsRemoteSite(const RemoteCommand& command) const;
    void applyRemoteActivation(const RemoteCommand& command);
    void applyRemoteDeactivation(const RemoteCommand& command);
    void applyTriggerSirens(const RemoteCommand& command);
    void onAreaTriggered(int64_t areaId, HL::RoomType roomType);
    void onAreaEscalated(int64_t areaId, HL::RoomType roomType, bool confirmedArea);
    void onAreaOver(int64_t areaId);
    void onDeviceDeleted(int64_t deviceId);

    DataStorage& dataStorage_;
    TriggerClassHandler& classes_;
    CallbackService& callbackService_;
    VeskHandler& veskHandler_;
    EscalationProperty escalation_;
    ServiceDelay delay_;
    ServiceDelay commonAreaDelay_;
    Areas areas_;
    AreasProperty areasProperty_;
    AlarmStateProperty alarmState_;
    ServiceLastTriggered lastTriggered_;
    ServiceReadOnlyTime lastTested_;
    ServiceBoolProperty confirmed_;
    ServiceDeviceOrderedSet triggeredDevices_;
    ServiceDeviceRoomSet triggeredRooms_;
    Devices devices_;
    DeviceGroups groups_;
    SirenHandler sirenHandler_;
    RestorePlan restorePlan_;
    const ServicePropertyTransaction::PropertyList editProperties_;
    const ServicePropertyTransaction::PropertyList setProperties_;
    std::map<std::string, std::string> remoteActivations_;
    std::optional<int64_t> fireDevice_;
    std::string originSiteId_;
    CallbackPromise alarmReportSubscription_;
    CallbackPromise sirenStateSubscription_;
    CallbackPromise veskEventSubscription_;
    CallbackPromise fireSensorsSubscription_;
    CallbackPromise stateTimeout_;
};

} // namespace FireAlarm
