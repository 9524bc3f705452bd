#include "message/MessageHandler.h"

#include "service/service.h"

void MessageHandler::editService(Message& request)
{
    respondOkIf(service().serviceManager.handleEdit(&request), request);
}
