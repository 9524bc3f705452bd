#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <json/value.h>

class Message;
class Room;

namespace RequestHelper {

// The rooms of the home by id, as the data store keeps them.
using Rooms = std::map<int64_t, std::shared_ptr<Room>>;

// Reads a request's "room" parameter: null gives no room; an integer that names one of the
// rooms gives that room. Otherwise the request is answered with the error and the result is
// false, with room unchanged.
bool parseRoom(const Rooms& rooms, Message& request, const Json::Value& value, std::shared_ptr<Room>& room);

} // namespace RequestHelper
