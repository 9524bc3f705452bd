#pragma once

#include <memory>

#include <json/value.h>

class Message;
class Room;

namespace RequestHelper {

// Reads a request's "room" parameter: null gives no room; an integer that names a room
// gives that room. Otherwise the request is answered with the error and the result is
// false, with room unchanged.
bool parseRoom(Message& request, const Json::Value& value, std::shared_ptr<Room>& room);

} // namespace RequestHelper
