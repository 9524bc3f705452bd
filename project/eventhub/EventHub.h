/*
 * Lets code that raises an event and code that handles it work without knowing each other. A
 * handler registers with a channel's subscribing method and receives a promise, and the matching
 * publishing method takes the same arguments as the handler. The callback lists sit behind impl_,
 * so forward declarations of the event types are enough here.
 */
#pragma once

#include "callback/CallbackPromise.h"
#include "util/Function.h"

#include <cstdint>
#include <memory>

class Device;
class VeskAlarmEventView;
// The fixed underlying type lets the enum be passed by value without its enumerators being known.
enum class HouseModeCode : std::int32_t;

// Five in-process channels between the code that notices a happening and the code that
// reacts to it. Publishing calls every current subscriber at once, on the main thread.
class EventHub {
public:
    using ButtonPressed = HL::Function<void(Device&, std::int32_t)>;
    using Alarm = HL::Function<void(Device&, const VeskAlarmEventView&)>;
    using SirenState = HL::Function<void(Device&, bool, std::int8_t)>;
    using HouseModeChanged = HL::Function<void(HouseModeCode, HouseModeCode)>;
    using FactoryReset = HL::Function<void()>;

    EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;
    ~EventHub();

    // Ignoring the returned promise draws a compiler warning, here and on the other four channels.
    [[nodiscard]] CallbackPromise onButtonPressed(ButtonPressed subscriber);
    [[nodiscard]] CallbackPromise onAlarm(Alarm subscriber);
    [[nodiscard]] CallbackPromise onSirenState(SirenState subscriber);
    [[nodiscard]] CallbackPromise onHouseModeChanged(HouseModeChanged subscriber);
    [[nodiscard]] CallbackPromise onFactoryReset(FactoryReset subscriber);

    void publishButtonPressed(Device& device, std::int32_t button);
    void publishAlarm(Device& device, const VeskAlarmEventView& event);
    void publishSirenState(Device& device, bool on, std::int8_t mode);
    void publishHouseModeChanged(HouseModeCode previous, HouseModeCode current);
    void publishFactoryReset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
