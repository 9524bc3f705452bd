#include "driver/DispatchableDriver.h"

#include "callback/CallbackService.h"
#include "service/service.h"
#include "util/Function.h"

DispatchableDriver::~DispatchableDriver() = default;

void DispatchableDriver::dispatch()
{
    pending.cancel();
}

bool DispatchableDriver::schedule()
{
    pending = service().callbackService().addPassHook(HL::Function(this, &DispatchableDriver::dispatch));
    return true;
}
