#include "driver/DispatchableDriver.h"

#include "callback/CallbackService.h"
#include "data/device/DeviceEnvironment.h"
#include "data/device.h"

DispatchableDriver::~DispatchableDriver() = default;

void DispatchableDriver::dispatch()
{
    pending.cancel();
}

bool DispatchableDriver::schedule()
{
    // Called through the virtual table, so a driver's own dispatch runs.
    pending = device.environment().callbacks().addPassHook(
        CallbackService::Callback(this, &DispatchableDriver::dispatch));
    return true;
}
