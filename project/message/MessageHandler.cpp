#include "message/MessageHandler.h"

MessageHandler::MessageHandler(MessageTranceiver& messageTranceiver)
    : messageTranceiver_(messageTranceiver)
{
}

void MessageHandler::processRequests()
{
}
