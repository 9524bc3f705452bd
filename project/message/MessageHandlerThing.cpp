/*
 * Answers get and edit requests for things, looking each up in the data store by the request's id.
 */
#include "message/MessageHandler.h"

#include "data/datastorage.h"
#include "service/service.h"
#include "thing/Thing.h"

void MessageHandler::getThing(std::unique_ptr<Message>& request)
{
    if (const auto thing = getById(service().dataStorage.things(), Component::thing, *request))
        request->respondSuccess(thing->toJson());
}

void MessageHandler::editThing(Message& request)
{
    // A miss was answered by getById, so nothing follows it.
    if (const auto thing = getById(service().dataStorage.things(), Component::thing, request))
        respondOkIf(thing->edit(&request), request);
}
