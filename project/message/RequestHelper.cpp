#include "message/RequestHelper.h"

#include "data/datastorage.h"
#include "message/Message.h"
#include "message/MessageHandler.h"
#include "service/service.h"

bool RequestHelper::parseRoom(Message& request, const Json::Value& value, std::shared_ptr<Room>& room)
{
    if (value.isNull()) {
        room.reset();
        return true;
    }
    // Called while the parameters are read, before anything else can have answered.
    const std::optional<int64_t> id = MessageHandler::requestedId(value);
    if (!id)
        return !request.respondError("param.room must be null or an integer");
    std::shared_ptr<Room> found = service().dataStorage.getRoom(*id);
    if (!found)
        return !request.respondError("room with id param.room not found");
    room = std::move(found);
    return true;
}
