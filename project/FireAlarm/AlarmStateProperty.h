#pragma once

#include <memory>

#include "FireAlarm/AlarmState.h"
#include "triggers/interfaces/ServiceProperty.h"

namespace FireAlarm {

class Areas;

// The client value of "alarmState" in the JSON; invalid, and an error answered, for
// anything but one of the four names.
ExternalAlarmState parseExternalAlarmState(const Json::Value& value, Message* request);
// "cannot confirm when alarmState == '<client value>'".
void respondCannotConfirm(ExternalAlarmState state, Message* request);

// "alarmState": the holder of the alarm's state and its face towards clients, who see and
// set only the coarse value: "ready" ends any alarm, "test" starts a test where one may
// start, "area" and "fire" come from the areas alone. Never stored.
class AlarmStateProperty : public ServiceProperty {
public:
    class SetOperation;

    AlarmStateProperty(ServiceValue& service, const Areas& areas);

    bool validate(const Json::Value& value, Message* request) override;
    // Puts the asked state in place at once, unmarked; the caller enters it after commit.
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
    bool load() override { return true; }
    void toJson(Json::Value& out) const override;

    AlarmState state() const { return state_; }
    // Stores the state, marked changed when it differs.
    void setState(AlarmState state);
    ExternalAlarmState externalState() const;

private:
    AlarmState state_ = AlarmState::ready;
    const Areas& areas_;
};

class AlarmStateProperty::SetOperation final : public ServicePropertySetOperation {
public:
    SetOperation(AlarmStateProperty& property, AlarmState oldState, bool noop)
        : property_(&property), oldState_(oldState), noop_(noop)
    {
    }
    ~SetOperation() override { commit(); }
    void commit() override;
    void rollback() override;
    bool isNoop() const override { return noop_; }

private:
    AlarmStateProperty* property_;
    AlarmState oldState_;
    bool noop_;
};

} // namespace FireAlarm
