#include "service/LearnHandler.h"

LearnHandler::LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler)
    : dataStorage_(dataStorage), veskHandler_(veskHandler)
{
}

void LearnHandler::checkTimeout()
{
}

void LearnHandler::stop(HL::TemporaryStringView)
{
}
