#include "service/RetryService.h"

#include "data/device.h"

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

void RetryService::onDeviceReport(Device& device, Property property)
{
    device.markChanged(property);
}
