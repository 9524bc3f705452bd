/*
 * Turns the room value of a request into a shared room pointer and answers a bad value itself, so
 * a caller that gets false has nothing left to send.
 */
#include "message/RequestHelper.h"

#include "message/MessageHandler.h"
#include "request/Message.h"

bool RequestHelper::parseRoom(const Rooms& rooms, Message& request, const Json::Value& value, std::shared_ptr<Room>& room)
{
    if (value.isNull()) {
        room.reset();
        return true;
    }
    // Called while the parameters are read, before anything else can have answered.
    const std::optional<int64_t> id = MessageHandler::requestedId(value);
    if (!id)
        return !request.respondError("param.room must be null or an integer");
    const auto found = rooms.find(*id);
    if (found == rooms.end())
        return !request.respondError("room with id param.room not found");
    // Copying the shared_ptr keeps the room alive for the caller even if the map drops it.
    room = found->second;
    return true;
}
