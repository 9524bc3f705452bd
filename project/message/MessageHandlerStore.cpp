// The routes of requests that the home data store and its configuration service answer.
#include "message/MessageHandler.h"

#include "data/area.h"
#include "data/datastorage.h"
#include "data/housemode.h"
#include "data/room.h"
#include "message/MessageBuilder.h"
#include "service/ConfigService.h"
#include "service/service.h"
#include "util/Json.h"
#include "util/RequestError.h"

namespace {

// Answers {"id": <new id>} when the addition gave an object; it answered its failure itself.
template <typename Object>
void answerAdded(const std::shared_ptr<Object>& object, Message& request)
{
    if (object) request.respondSuccess(MessageBuilder::idObject(object->id()));
}

// A delete by the request's numeric id; anything else is "not found".
void deleteById(bool (DataStorage::*remove)(int64_t, Message*), Message& request)
{
    // Empty for a missing id, so such a request never reaches the store; an id of 7 goes on to the
    // removal as 7.
    const std::optional<int64_t> id = MessageHandler::requestedId(request.id());
    // respondIfFailed hands its condition back: a false one sends the text and leaves before *id
    // is read, since reading an empty optional is undefined.
    if (!HL::respondIfFailed(id.has_value(), &request, "not found")) return;
    // The member pointer selects the removal, so rooms and areas share one id check. The removal
    // gets the request as well, because respondOkIf sends nothing for a false result.
    MessageHandler::respondOkIf((service().dataStorage.*remove)(*id, &request), request);
}

} // namespace

void MessageHandler::getComponents(std::unique_ptr<Message>& request)
{
    // No reply is sent here; the store gets the whole request and the answer is left to it.
    service().dataStorage.getComponents(*request);
}

void MessageHandler::getHouse(std::unique_ptr<Message>& request)
{
    Json::Value house;
    service().dataStorage.houseToJson(house);
    request->respondSuccess(house);
}

void MessageHandler::getStates(std::unique_ptr<Message>& request)
{
    request->respondSuccess(service().dataStorage.deviceStatesJson());
}

void MessageHandler::setMode(std::unique_ptr<Message>& request)
{
    // getMode has answered a failed lookup, so a null mode just ends the request.
    if (const std::shared_ptr<HouseMode> mode = getMode(*request))
        respondOkIf(mode->activate(request.get(), false), *request);
}

void MessageHandler::addRoom(std::unique_ptr<Message>& request)
{
    answerAdded(service().dataStorage.addRoom(request.get()), *request);
}

void MessageHandler::addArea(std::unique_ptr<Message>& request)
{
    answerAdded(service().dataStorage.addArea(request.get()), *request);
}

void MessageHandler::deleteRoom(std::unique_ptr<Message>& request)
{
    // Passes the function itself, not a call; deleteById runs it on the data store after checking
    // the id.
    deleteById(&DataStorage::removeRoom, *request);
}

void MessageHandler::deleteArea(std::unique_ptr<Message>& request)
{
    deleteById(&DataStorage::removeArea, *request);
}

void MessageHandler::exportConfig(std::unique_ptr<Message>& request)
{
    service().configService.exportConfig(*request);
}

void MessageHandler::factoryReset(std::unique_ptr<Message>& request)
{
    respondOkIf(service().dataStorage.factoryReset(request.get()), *request);
}

void MessageHandler::restoreConfig(Message& request)
{
    respondOkIf(service().configService.restore(&request), request);
}
