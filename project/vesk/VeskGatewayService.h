#pragma once

#include "callback/CallbackPromise.h"

#include <json/value.h>

class DataStorage;
class EventHub;
class VeskHandler;
struct VeskCommand;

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

private:
    void onFactoryReset();

    VeskHandler& handler_;
    CallbackPromise factoryReset_;
};
