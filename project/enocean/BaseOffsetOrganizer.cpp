#include "enocean/BaseOffsetOrganizer.h"

EnOcean::BaseOffsetOrganizer::BaseOffsetOrganizer(DataStorage& dataStorage)
    : dataStorage_(dataStorage)
{
}
