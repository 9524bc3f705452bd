#include "service/ConfigService.h"

ConfigService::ConfigService(DataStorage& dataStorage)
    : dataStorage_(dataStorage)
{
}
