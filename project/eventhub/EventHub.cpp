/*
 * Holds one callback list for each kind of event behind the hidden Impl. A subscribing method adds
 * to its list and passes back the list's promise; the publishing method of the same name calls
 * that list with the event's arguments. The lists share no state, so a subscriber hears only the
 * channel it was added to.
 */
#include "eventhub/EventHub.h"

#include "callback/CallbackHandler.h"

// Each list's signature must match the function type that the header gives for its channel.
struct EventHub::Impl {
    CallbackHandler<void(Device&, std::int32_t)> buttonPressed;
    CallbackHandler<void(Device&, const VeskAlarmEventView&)> alarm;
    CallbackHandler<void(Device&, bool, std::int8_t)> sirenState;
    CallbackHandler<void(HouseModeCode, HouseModeCode)> houseModeChanged;
    CallbackHandler<void()> factoryReset;
};

EventHub::EventHub() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
EventHub::~EventHub() = default;

CallbackPromise EventHub::onButtonPressed(ButtonPressed subscriber)
{
    return impl_->buttonPressed.add(subscriber);
}

CallbackPromise EventHub::onAlarm(Alarm subscriber)
{
    return impl_->alarm.add(subscriber);
}

CallbackPromise EventHub::onSirenState(SirenState subscriber)
{
    return impl_->sirenState.add(subscriber);
}

CallbackPromise EventHub::onHouseModeChanged(HouseModeChanged subscriber)
{
    return impl_->houseModeChanged.add(subscriber);
}

CallbackPromise EventHub::onFactoryReset(FactoryReset subscriber)
{
    return impl_->factoryReset.add(subscriber);
}

void EventHub::publishButtonPressed(Device& device, std::int32_t button)
{
    impl_->buttonPressed(device, button);
}

void EventHub::publishAlarm(Device& device, const VeskAlarmEventView& event)
{
    impl_->alarm(device, event);
}

void EventHub::publishSirenState(Device& device, bool on, std::int8_t mode)
{
    impl_->sirenState(device, on, mode);
}

void EventHub::publishHouseModeChanged(HouseModeCode previous, HouseModeCode current)
{
    impl_->houseModeChanged(previous, current);
}

void EventHub::publishFactoryReset()
{
    impl_->factoryReset();
}
