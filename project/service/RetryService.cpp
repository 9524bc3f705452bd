#include "service/RetryService.h"

RetryService::RetryService(DataStorage& dataStorage, VeskHandler& veskHandler)
    : dataStorage_(dataStorage), veskHandler_(veskHandler)
{
}

void RetryService::process()
{
}

void RetryService::expect(Device&, Expectation)
{
}

void RetryService::removeDevice(int64_t)
{
}

// No switching entry is kept yet, so none is pending and none can be brought forward.
bool RetryService::isSwitchingPending(int64_t, bool) const
{
    return false;
}

bool RetryService::expedite(int64_t, bool)
{
    return false;
}
