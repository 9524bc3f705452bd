#include "service/TimerService.h"

TimerService::TimerService(DataStorage& dataStorage)
    : dataStorage_(dataStorage)
{
}

void TimerService::process()
{
}
