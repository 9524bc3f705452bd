/*
 * Forwards to service() and passes its reference on, owning nothing itself.
 */
#include "harness/InProcessContainer.h"

#include "service/service.h"

Service& e2e::inProcessContainer()
{
    return service();
}
