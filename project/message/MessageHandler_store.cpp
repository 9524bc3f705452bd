// The routes of requests that the home data store and its configuration service answer.
#include "message/MessageHandler.h"

#include "data/rooms/area.h"
#include "data/datastorage.h"
#include "data/room.h"
#include "data/scenes/shortcut.h"
#include "request/MessageBuilder.h"
#include "request/RequestError.h"
#include "request/Response.h"
#include "service/ConfigService.h"
#include "service/TimerService.h"
#include "timers/Timer.h"
#include "util/Json.h"

namespace {

// Answers {"id": <new id>} when the addition gave an object; it answered its failure itself.
template <typename Object>
void answerAdded(const std::shared_ptr<Object>& object, Message& request)
{
    // A null object must stay silent here, or the request would get a second answer after the
    // failure.
    if (object) request.respondSuccess(MessageBuilder::idObject(object->id()));
}

// A delete by the request's numeric id; anything else is "not found".
void deleteById(DataStorage& store, bool (DataStorage::*remove)(int64_t, Message*), Message& request)
{
    // Empty when the id is missing, for example; an id of 12 passes on as 12.
    const std::optional<int64_t> id = MessageHandler::requestedId(request.id());
    // The condition comes back as the result, so a failed check both answers and returns before
    // the empty optional is read.
    if (!HL::respondIfFailed(id.has_value(), &request, "not found")) return;
    // Calls the chosen removal on the given store. A false result sends nothing here, which is why
    // the removal is handed the request.
    MessageHandler::respondOkIf((store.*remove)(*id, &request), request);
}

// A restore or a reset while the home's file is damaged runs on a new file, the damaged one moved
// aside; when it is refused, the damaged file comes back and the hub goes on without a home.
template <typename Replace>
bool replaceHomeFile(DataStorage& store, Message& request, Replace replace)
{
    // Without a damaged file the replacement runs directly, and neither the moving aside nor its
    // closing call takes place.
    if (!store.damagedFile()) return replace();
    // If the damaged file cannot be moved aside, the replacement never starts, and there is
    // nothing to end.
    if (!store.setDamagedFileAside(request)) return false;
    // Kept in a variable because the closing call has to come after the replacement and needs its
    // outcome: true keeps the new file, false brings the damaged one back.
    const bool replaced = replace();
    store.endDamagedFileReplacement(replaced);
    return replaced;
}

} // namespace

void MessageHandler::getComponents(std::unique_ptr<Message>& request)
{
    services_.dataStorage.getComponents(*request);
}

void MessageHandler::getHouse(std::unique_ptr<Message>& request)
{
    Json::Value house;
    services_.dataStorage.houseToJson(house);
    request->respondSuccess(house);
}

void MessageHandler::getStates(std::unique_ptr<Message>& request)
{
    // The reply is built as text and not as a Json::Value: the head must be in the string first,
    // because the store appends the states behind it. The finished string is then moved into the
    // reply.
    std::string text(Response::successHead);
    services_.dataStorage.appendDeviceStatesText(text);
    request->respondSuccessText(std::move(text));
}

void MessageHandler::getRoom(std::unique_ptr<Message>& request)
{
    if (const auto room = getById(services_.dataStorage.rooms(), Component::room, *request))
        request->respondSuccess(room->toJson());
}

void MessageHandler::setRoom(std::unique_ptr<Message>& request)
{
    if (const auto room = getById(services_.dataStorage.rooms(), Component::room, *request))
        respondOkIf(room->set(request->param(), request.get()), *request);
}

void MessageHandler::editRoom(Message& request)
{
    if (const auto room = getById(services_.dataStorage.rooms(), Component::room, request))
        respondOkIf(room->applyEdit(services_.dataStorage.areas(), &request), request);
}

void MessageHandler::getArea(std::unique_ptr<Message>& request)
{
    if (const auto area = getById(services_.dataStorage.areas(), Component::area, *request))
        request->respondSuccess(area->toJson());
}

void MessageHandler::setArea(std::unique_ptr<Message>& request)
{
    // The lookup still comes first, so an unknown id is answered as not found and only an existing
    // area gets this refusal.
    if (getById(services_.dataStorage.areas(), Component::area, *request))
        HL::respondIfFailed(false, request.get(), "area does not support set command");
}

void MessageHandler::editArea(Message& request)
{
    if (const auto area = getById(services_.dataStorage.areas(), Component::area, request))
        respondOkIf(area->applyEdit(&request), request);
}

void MessageHandler::addRoom(std::unique_ptr<Message>& request)
{
    answerAdded(services_.dataStorage.addRoom(request.get()), *request);
}

void MessageHandler::addArea(std::unique_ptr<Message>& request)
{
    answerAdded(services_.dataStorage.addArea(request.get()), *request);
}

void MessageHandler::deleteRoom(std::unique_ptr<Message>& request)
{
    // Only the member pointer differs between the delete routes; the id check and the reply are
    // those of deleteById.
    deleteById(services_.dataStorage, &DataStorage::removeRoom, *request);
}

void MessageHandler::deleteArea(std::unique_ptr<Message>& request)
{
    deleteById(services_.dataStorage, &DataStorage::removeArea, *request);
}

void MessageHandler::addShortcut(std::unique_ptr<Message>& request)
{
    answerAdded(services_.dataStorage.addShortcut(request.get()), *request);
}

void MessageHandler::deleteShortcut(std::unique_ptr<Message>& request)
{
    deleteById(services_.dataStorage, &DataStorage::removeShortcut, *request);
}

void MessageHandler::addTimer(std::unique_ptr<Message>& request)
{
    // The timer service supplies the current time, which is turned into local time before the
    // store gets it.
    answerAdded(services_.dataStorage.addTimer(request.get(), localTime(services_.timerService.now())), *request);
}

void MessageHandler::deleteTimer(std::unique_ptr<Message>& request)
{
    deleteById(services_.dataStorage, &DataStorage::removeTimer, *request);
}

void MessageHandler::exportConfig(std::unique_ptr<Message>& request)
{
    services_.configService.exportConfig(*request);
}

void MessageHandler::factoryReset(std::unique_ptr<Message>& request)
{
    DataStorage& store = services_.dataStorage;
    // The lambda holds the reset back until replaceHomeFile has moved a damaged file aside.
    // Capturing by reference is enough, as it runs before this statement ends.
    respondOkIf(replaceHomeFile(store, *request, [&] { return store.factoryReset(request.get()); }), *request);
}

void MessageHandler::restoreConfig(Message& request)
{
    // Wrapped like the factory reset: with a damaged file the restore starts only once that file
    // is aside. The success goes out last, after endDamagedFileReplacement has been told the
    // outcome.
    respondOkIf(replaceHomeFile(services_.dataStorage, request,
                                [this, &request] { return services_.configService.restore(&request); }),
                request);
}
