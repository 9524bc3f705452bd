/*
 * Keeps a room's readings and settings, reports its changes and checks requests to edit it. A
 * setter stores the new value and marks the property as changed; a later notification call sends
 * the collected marks and empties them. Edit requests go through a table of parsers, one per
 * parameter, which fill a request object without touching a room.
 */
#include "data/room.h"

#include "data/SQLStatement.h"
#include "data/area.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "message/Message.h"
#include "util/Parse.h"
#include "util/RequestError.h"
#include "vesk/VeskRoomEvent.h"

#include <cmath>

// The properties and the client data take the database from the member because the parameter is
// already moved from, so database_ has to be declared before both.
Room::Room(std::shared_ptr<Database> database, int64_t id, HL::RoomType type, bool outside, std::weak_ptr<Area> area,
           bool isNew)
    : database_(std::move(database))
    , id_(id)
    , type_(type)
    , outside_(outside)
    , area_(std::move(area))
    , properties_(database_, StoredProperties::Table::room, id)
    , client_(database_, Component::room, id, isNew)
{
}

std::optional<double> Room::temperature() const
{
    // Anything at or below -500 means there is no reading: 21.5 is returned, -500.0 gives nullopt.
    if (temperature_ > -500.0)
        return temperature_;
    return std::nullopt;
}

void Room::setHeatingDesired(double target)
{
    // With 21.0 set, 21.0004 is ignored and 21.5 is taken. An ignored target leaves the old value
    // in place, so small steps add up until their sum reaches the tolerance.
    if (std::fabs(target - heatingDesired_) < 0.001)
        return;
    heatingDesired_ = target;
    properties_.setDouble("heatingDesired", target);
    markChanged(RoomProperty::heatingDesired);
}

void Room::sendChangeNotification(VeskHandler& handler)
{
    if (changed_.empty())
        return;
    VeskRoomEvent::sendChanged(handler, *this, changed_);
    // Emptied only after sending, since the event is built from these marks; the next call then
    // reports just what changed since.
    changed_.clear();
}

HL::StringView Room::alias() const
{
    // A name from the client data wins; without one the room shows the display name of its type.
    HL::StringView name = client_.getString("name");
    if (!name.empty()) return name;
    return type_.displayName();
}

void Room::initialize()
{
    // The room's sensor sets and automations are set up by the rooms subsystem.
}

Json::Value Room::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["type"] = type_.toJson();
    json["alias"] = alias().toString();
    json["outside"] = outside_;
    json["client"] = client_.json();
    // The room does not keep its area alive, so an area that is gone is written as null, just like
    // one that was not set.
    const std::shared_ptr<Area> area = area_.lock();
    json["area"] = area ? Json::Value(Json::Int64(area->id())) : Json::Value();
    return json;
}

namespace {

// What the member checks of a room request work on.
struct RoomEdit {
    RoomEditRequest& edit;
    Message& request;
    const DataStorage& store;
};

bool parseArea(const Json::Value& value, RoomEdit& room)
{
    // Noting the field as given, even for null, lets an explicit null be told from a member that
    // is absent. A value that is not a whole number leaves the area null and is refused below like
    // an unknown id.
    room.edit.given.insert(RoomField::area);
    if (value.isNull()) return true;
    if (value.isIntegral()) room.edit.area = room.store.getArea(value.asInt64());
    return HL::respondIfFailed(room.edit.area != nullptr, &room.request, "area not found");
}

bool parseType(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::type);
    room.edit.type = HL::RoomType::fromJson(value);
    // Null is accepted and goes by the noted field; any other value has to yield a non-empty type.
    return HL::respondIfFailed(value.isNull() || !room.edit.type.empty(), &room.request,
                               "param.type must be a valid room type");
}

bool parseOutside(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::outside);
    // The type is tested before the value is read, so 1 or "true" is refused and not converted.
    room.edit.outside = value.isBool() && value.asBool();
    return HL::respondIfFailed(value.isBool(), &room.request, "param.outside must be true or false");
}

bool parseTriggers(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::triggers);
    // Points into the request's parameter tree instead of copying it, so it holds only while that
    // tree lives unchanged.
    room.edit.triggers = &value;
    return HL::respondIfFailed(value.isObject(), &room.request, "param.triggers must be an object");
}

struct RoomMember {
    const char* name;
    bool (*parse)(const Json::Value& value, RoomEdit& room);
};

// A new room parameter needs a parser and a row here; a name without a row is refused as
// unexpected.
constexpr RoomMember roomMembers[] = {
    {"area", parseArea},
    {"type", parseType},
    {"outside", parseOutside},
    {"triggers", parseTriggers},
};

bool parseMember(const std::string& name, const Json::Value& value, RoomEdit& room)
{
    for (const RoomMember& member : roomMembers)
        if (name == member.name) return member.parse(value, room);
    return HL::unexpectedParameter(&room.request, name);
}

} // namespace

// Each early return hands back a partly filled edit whose failure has already been passed to the
// request, so a caller has to look at valid before using the other fields.
RoomEditRequest Room::validateEdit(const DataStorage& store, Message& request)
{
    RoomEditRequest edit;
    edit.param = request.param();
    edit.client = request.client();
    if (!HL::respondIfFailed(edit.param.isObject(), &request, "param must be an object")) return edit;
    if (!HL::respondIfFailed(edit.client.isNull() || edit.client.isObject(), &request,
                             "client argument must be null or an object"))
        return edit;
    // An empty client object is accepted but does not count as given, the same as null.
    if (edit.client.isObject() && !edit.client.empty()) edit.given.insert(RoomField::client);
    RoomEdit room{edit, request, store};
    // Parsers run in the order of the parameter's members, and the first failure ends the loop, so
    // one bad member is reported per request.
    for (auto it = edit.param.begin(); it != edit.param.end(); ++it)
        if (!parseMember(it.name(), *it, room)) return edit;
    edit.valid = true;
    return edit;
}

bool Room::removeFromDatabase(Message* request)
{
    SQLStatement statement(*database_, "DELETE FROM room WHERE roomId = ?1;");
    // Each step runs only if the one before succeeded, so a failed delete gives the request a
    // single error.
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id_), request, "failed to bind roomId")
        && HL::respondIfFailed(statement.step(), request, "failed to delete room");
}
