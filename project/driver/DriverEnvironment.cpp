/*
 * Gives drivers the callback service held by the process-wide service object.
 */
#include "driver/DriverEnvironment.h"

#include "service/service.h"

namespace DriverEnvironment {

CallbackService& callbackService()
{
    return service().callbackService;
}

} // namespace DriverEnvironment
