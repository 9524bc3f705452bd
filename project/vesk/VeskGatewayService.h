#pragma once

#include "callback/CallbackPromise.h"
#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>

class DataStorage;
class Device;
class EventHub;
class VeskHandler;
struct VeskCommand;

// What the end-to-end test asks of the fire alarm before it reports a detector.
class FireAlarmTestGate {
public:
    virtual bool isAlarmEnabled() const = 0;
    // The device's value in the alarm's blacklist is set.
    virtual bool isIgnored(std::int64_t deviceId) const = 0;
    // The device is one of the fire sensors.
    virtual bool canTrigger(std::int64_t deviceId) const = 0;

protected:
    ~FireAlarmTestGate() = default;
};

// The hub as the adapter resource "gateway" on the bus: announces a factory reset and runs
// the fire alarm's end-to-end test, which sends the alarm service the fire report a real
// alarm of the named detector would send, marked with the test's name and run id.
class VeskGatewayService {
public:
    VeskGatewayService(VeskHandler& handler, EventHub& eventHub);
    VeskGatewayService(const VeskGatewayService&) = delete;
    VeskGatewayService& operator=(const VeskGatewayService&) = delete;

    static Json::Value reportFactoryReset();
    void onCommand(const VeskCommand& command);
    // The end-to-end test of a fire detector: true when the test report was sent. A refusal
    // is one error line.
    bool runTest(const VeskCommand& command, DataStorage& store, VeskHandler& handler);
    // The fire alarm the test asks; without one every test is refused as for a disabled
    // alarm.
    void setFireAlarm(const FireAlarmTestGate* fireAlarm) { fireAlarm_ = fireAlarm; }

private:
    void onFactoryReset();
    static void publishTestReport(VeskHandler& handler, const Device& device, HL::TemporaryStringView runId);

    VeskHandler& handler_;
    CallbackPromise factoryReset_;
    const FireAlarmTestGate* fireAlarm_ = nullptr;
};
