/*
 * Holds the alarm state behind the "alarmState" property and lets clients change it in two steps.
 * set() checks the request against the value clients see now, moves the state at once and returns
 * an operation; commit() then marks the change, or rollback() puts the old state back. setState()
 * moves the state directly and marks it in the same call. What clients see is derived from the
 * state and the areas, never stored here.
 */
#include "FireAlarm/AlarmStateProperty.h"

#include <array>
#include <utility>

#include "FireAlarm/Areas.h"
#include "request/RequestError.h"
#include "util/Buffer.h"
#include "util/Json.h"

namespace FireAlarm {

namespace {

// The only values a client may name. invalid is left out because parsing returns it for a refusal.
constexpr std::array<ExternalAlarmState, 4> clientStates{ExternalAlarmState::ready, ExternalAlarmState::test,
                                                         ExternalAlarmState::area, ExternalAlarmState::fire};

// Why a test cannot start in the state; none where it may.
const char* testRefusal(AlarmState state)
{
    // The finished states fire_untriggered and remote_untriggered allow a test, while the
    // untriggering steps before them do not. none and values outside the enum reach the default.
    switch (state) {
    case AlarmState::ready:
    case AlarmState::test_triggering:
    case AlarmState::test_triggered:
    case AlarmState::test_untriggering:
    case AlarmState::test_untriggered:
    case AlarmState::fire_untriggered:
    case AlarmState::remote_untriggered: return nullptr;
    case AlarmState::area_triggered:
    case AlarmState::remote_untriggering_area: return "can not test the fire alarm when it is area-triggered";
    case AlarmState::fire_triggering:
    case AlarmState::fire_triggered: return "can not test the fire alarm when it is triggered";
    case AlarmState::remote_wait_trigger:
    case AlarmState::remote_triggering:
    case AlarmState::remote_triggered: return "can not test the fire alarm when it is triggered remotely";
    case AlarmState::fire_untriggering:
    case AlarmState::remote_wait_untrigger:
    case AlarmState::remote_untriggering:
    case AlarmState::remote_untriggering_local: return "can not test the fire alarm when it is silencing sirens";
    default: return "can not test the fire alarm when it is in an invalid state";
    }
}

// Why a client may not ask for the value in the state; none where it may.
const char* refusal(ExternalAlarmState wanted, ExternalAlarmState current, AlarmState state)
{
    // Comes first so that sending back the shown value is accepted: "fire" passes while clients
    // see "fire" and is refused in ready.
    if (wanted == current || wanted == ExternalAlarmState::ready) return nullptr;
    switch (wanted) {
    case ExternalAlarmState::fire: return "client should not set 'alarmState' to 'fire'";
    case ExternalAlarmState::area: return "client should not set 'alarmState' to 'area'";
    default: return testRefusal(state);
    }
}

bool isTableState(AlarmState state)
{
    return int32_t(state) >= -1 && int32_t(state) < alarmStateCount;
}

} // namespace

ExternalAlarmState parseExternalAlarmState(const Json::Value& value, Message* request)
{
    const HL::StringView text = HL::jsonStringView(value);
    for (ExternalAlarmState state : clientStates) {
        if (text == toString(state)) return state;
    }
    HL::respondIfFailed(false, request, "invalid fireAlarm state");
    return ExternalAlarmState::invalid;
}

void respondCannotConfirm(ExternalAlarmState state, Message* request)
{
    // A request gets at most one answer, and a call without a request has nobody to tell.
    if (!request || request->isAnswered()) return;
    HL::basic_buffer<1024> text;
    text.appendAll("cannot confirm when alarmState == '", toString(state), "'");
    request->respondError(text.view());
}

AlarmStateProperty::AlarmStateProperty(ServiceValue& service, const Areas& areas)
    : ServiceProperty("alarmState", service), areas_(areas)
{
}

bool AlarmStateProperty::validate(const Json::Value& value, Message* request)
{
    // Checks only that the value is a known name; whether the current state permits it is decided
    // in set().
    return parseExternalAlarmState(value, request) != ExternalAlarmState::invalid;
}

std::unique_ptr<ServicePropertySetOperation> AlarmStateProperty::set(const Json::Value& value, Message* request)
{
    const ExternalAlarmState wanted = parseExternalAlarmState(value, request);
    if (wanted == ExternalAlarmState::invalid) return nullptr;
    const ExternalAlarmState current = externalState();
    if (const char* text = refusal(wanted, current, state_)) {
        HL::respondIfFailed(false, request, text);
        return nullptr;
    }
    // A state outside the tables has no way back to ready: the request changes nothing.
    const bool noop = wanted == current || (wanted == ExternalAlarmState::ready && !isTableState(state_));
    // Must be built before state_ changes, since it takes the old state for a rollback.
    auto operation = std::make_unique<SetOperation>(*this, state_, noop);
    // Only "ready" and "test" get here, as "fire" and "area" are either refused or already shown.
    // In fire_triggered, "ready" gives fire_untriggering; in test_untriggering with the areas
    // ready, "test" starts again at test_triggering.
    if (!noop) state_ = wanted == ExternalAlarmState::ready ? readyTarget(state_) : AlarmState::test_triggering;
    return operation;
}

void AlarmStateProperty::toJson(Json::Value& out) const
{
    const ExternalAlarmState state = externalState();
    if (state == ExternalAlarmState::invalid) {
        // A state without a client value is written as JSON null.
        out = Json::Value();
        return;
    }
    const HL::CStringView name = toString(state);
    out = Json::Value(name.begin(), name.end());
}

void AlarmStateProperty::setState(AlarmState state)
{
    // Setting the same state again marks no change.
    if (state == state_) return;
    state_ = state;
    markChanged();
}

ExternalAlarmState AlarmStateProperty::externalState() const
{
    // Worked out on each call, so a change in the areas can alter the result while state_ stays
    // the same.
    return clientValue(state_, areas_.aggregateState());
}

void AlarmStateProperty::SetOperation::commit()
{
    if (!property_) return;
    // Clearing property_ ends the operation: a second commit or a later rollback finds null and
    // does nothing.
    AlarmStateProperty* property = std::exchange(property_, nullptr);
    if (!noop_) property->markChanged();
}

void AlarmStateProperty::SetOperation::rollback()
{
    if (!property_) return;
    // No change is marked here, because set() marked none when it moved the state.
    std::exchange(property_, nullptr)->state_ = oldState_;
}

} // namespace FireAlarm
