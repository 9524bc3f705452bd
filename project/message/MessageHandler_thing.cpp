/*
 * Answers get, set and edit requests for a thing. Each method looks the thing up first with
 * getById() and answers nothing itself when that yields none.
 */
#include "message/MessageHandler.h"

#include "data/datastorage.h"
#include "request/RequestError.h"
#include "thing/Thing.h"

void MessageHandler::getThing(std::unique_ptr<Message>& request)
{
    if (const auto thing = getById(services_.dataStorage.things(), Component::thing, *request))
        request->respondSuccess(thing->toJson());
}

// A thing takes no settings: a set carries nothing, or is refused for its first entry.
void MessageHandler::setThing(std::unique_ptr<Message>& request)
{
    if (!getById(services_.dataStorage.things(), Component::thing, *request)) return;
    const Json::Value param = request->param();
    // Null, {}, [] and a plain value such as 5 all pass and are answered with success.
    if ((param.isObject() || param.isArray()) && !param.empty()) {
        // Array entries have no name, so [1] is reported with an empty one.
        const std::string first = param.isObject() ? param.begin().name() : std::string();
        HL::unexpectedParameter(request.get(), first);
        return;
    }
    request->respondSuccess(Json::Value());
}

void MessageHandler::editThing(Message& request)
{
    if (const auto thing = getById(services_.dataStorage.things(), Component::thing, request))
        respondOkIf(thing->edit(&request, services_.dataStorage), request);
}
