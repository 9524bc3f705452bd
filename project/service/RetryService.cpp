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
