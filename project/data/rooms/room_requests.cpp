// The room's add, edit and set requests.
#include "data/room.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "util/Format.h"
#include "util/Json.h"

namespace {

// Both limits are themselves allowed. checkNumber applies them to the desired heating temperature
// and to the magnet heat temperature alike.
constexpr double lowestTemperature = 5.0;
constexpr double highestTemperature = 50.0;

// What the member checks of a room request work on.
struct RoomEdit {
    // All three are references to what validateEdit works on, so a RoomEdit must not be kept
    // beyond that call. The parse functions write their results into edit.
    RoomEditRequest& edit;
    Message& request;
    const Room::Areas& areas;
};

// Null is accepted and leaves the edit without an area, which takes the room out of its area. An
// id that is not in areas, or a value that is no integer, also leaves the pointer null but is
// answered with the error.
bool parseArea(const Json::Value& value, RoomEdit& room)
{
    // Marking the field as given, even for null, lets storeEdit tell "no area" from "area not
    // mentioned".
    room.edit.given.insert(RoomField::area);
    if (value.isNull()) return true;
    if (value.isInt64()) {
        const auto found = room.areas.find(value.asInt64());
        if (found != room.areas.end()) room.edit.area = found->second;
    }
    return HL::respondIfFailed(room.edit.area != nullptr, &room.request, "area not found");
}

// Null is a valid way to clear the type. Any other value that fromJson turns into an empty type is
// refused.
bool parseType(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::type);
    room.edit.type = HL::RoomType::fromJson(value);
    return HL::respondIfFailed(value.isNull() || !room.edit.type.empty(), &room.request,
                               "param.type must be a valid room type");
}

bool parseOutside(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::outside);
    room.edit.outside = value.isBool() && value.asBool();
    return HL::respondIfFailed(value.isBool(), &room.request, "param.outside must be true or false");
}

bool parseTriggers(const Json::Value& value, RoomEdit& room)
{
    room.edit.given.insert(RoomField::triggers);
    // This points into the edit's own param and is no copy, so that param has to stay alive and
    // unchanged until the triggers are applied.
    room.edit.triggers = &value;
    return HL::respondIfFailed(value.isObject(), &room.request, "param.triggers must be an object");
}

struct RoomMember {
    const char* name;
    bool (*parse)(const Json::Value& value, RoomEdit& room);
};

// An edit member needs a row here to be accepted and a branch in storeEdit to be stored.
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
    // A name that is not in the table fails the whole edit; it is not skipped.
    return HL::unexpectedParameter(&room.request, name);
}

// The room automations an edit can name. An automation's apply stores its settings in the edit's
// transaction and adds what the devices are to do under them once they are stored: what a device
// was told cannot be taken back by a rollback.
struct TriggerRow {
    const char* name;
    // Runs for all named triggers before the transaction starts, so a bad value is refused before
    // anything is written.
    bool (*validate)(Room& room, const Json::Value& value, Message* request);
    bool (*apply)(Room& room, const Json::Value& value, Transaction& transaction, Message* request,
                  Room::FollowUps& followUps);
};

bool validateMagnetHeat(Room& room, const Json::Value& value, Message* request)
{
    return room.magnetHeat().validate(value, request);
}

void reevaluateHeating(Room& room)
{
    // Nothing happens between the start and the end of this transaction; opening and closing it is
    // the whole step.
    RoomHeatingTransaction heating(room);
}

// A temperature that did not change leaves the heating alone.
bool applyMagnetHeat(Room& room, const Json::Value& value, Transaction& transaction, Message* request,
                     Room::FollowUps& followUps)
{
    // The values are compared before and after because apply also succeeds without a change. With
    // 19.0 set, a request for 19.0005 lies within its tolerance of 0.001, so the temperature stays
    // and no follow-up is added.
    const Json::Value before = room.magnetHeat().toJson();
    if (!room.magnetHeat().apply(value, transaction, request)) return false;
    if (room.magnetHeat().toJson() != before) followUps.push_back(reevaluateHeating);
    return true;
}

bool validateMotionLight(Room& room, const Json::Value& value, Message* request)
{
    return room.motionLight().validate(value, request);
}

void reevaluateSwitchOff(Room& room)
{
    room.motionLight().onAbsence();
}

bool applyMotionLight(Room& room, const Json::Value& value, Transaction& transaction, Message* request,
                      Room::FollowUps& followUps)
{
    if (!room.motionLight().applyEdit(value, transaction, request)) return false;
    // Added after every successful edit, without the comparison that magnet heat makes.
    followUps.push_back(reevaluateSwitchOff);
    return true;
}

constexpr TriggerRow triggerRows[] = {
    {"magnetHeat", validateMagnetHeat, applyMagnetHeat},
    {"motionLight", validateMotionLight, applyMotionLight},
};

// The result points into the constant table, so it stays valid for good; it is null for an unknown
// name.
const TriggerRow* triggerRow(const std::string& name)
{
    for (const TriggerRow& row : triggerRows)
        if (name == row.name) return &row;
    return nullptr;
}

// The first unknown trigger or refused value answers the request and ends the check. An empty
// object passes.
bool validateTriggers(Room& room, const Json::Value& triggers, Message* request)
{
    for (auto it = triggers.begin(); it != triggers.end(); ++it) {
        const TriggerRow* row = triggerRow(it.name());
        if (!HL::respondIfFailed(row != nullptr, request, "no such trigger")) return false;
        if (!row->validate(room, *it, request)) return false;
    }
    return true;
}

bool applyTriggers(Room& room, const Json::Value& triggers, Transaction& transaction, Message* request,
                   Room::FollowUps& followUps)
{
    // The row is used without a null check, so validateTriggers must have accepted the same object
    // before. A failure stops the loop, and storeEdit then returns without committing the triggers
    // already applied.
    for (auto it = triggers.begin(); it != triggers.end(); ++it)
        if (!triggerRow(it.name())->apply(room, *it, transaction, request, followUps)) return false;
    return true;
}

} // namespace

// Reads the request into an edit without touching the room. The valid flag is set only after every
// member has passed; each early return has already answered the request, so the caller must check
// the flag before using the rest.
RoomEditRequest Room::validateEdit(const Areas& areas, Message& request)
{
    RoomEditRequest edit;
    edit.param = request.param();
    edit.client = request.client();
    if (!HL::respondIfFailed(edit.param.isObject(), &request, "param must be an object")) return edit;
    if (!HL::respondIfFailed(edit.client.isNull() || edit.client.isObject(), &request,
                             "client argument must be null or an object"))
        return edit;
    // An empty client object counts as not given, so sending {} neither clears the stored client
    // data nor makes an otherwise empty edit count as one.
    if (edit.client.isObject() && !edit.client.empty()) edit.given.insert(RoomField::client);
    RoomEdit room{edit, request, areas};
    for (auto it = edit.param.begin(); it != edit.param.end(); ++it)
        if (!parseMember(it.name(), *it, room)) return edit;
    edit.valid = true;
    return edit;
}

// Works in a fixed order: check everything, store everything in one transaction, then let the
// devices follow. The request is answered by the step that fails.
bool Room::applyEdit(const Areas& areas, Message* request)
{
    if (!request) return false;
    const RoomEditRequest edit = validateEdit(areas, *request);
    if (!edit.valid) return false;
    // With nothing to store, the edit succeeds without a transaction or a notification.
    if (edit.given.empty()) return true;
    if (edit.given.contains(RoomField::triggers) && !validateTriggers(*this, *edit.triggers, request)) return false;
    // Opened before storing, so the marks of the stored fields and those of the follow-ups leave
    // as one notification when the function returns. After a rollback the edit's own marks are
    // gone again by then.
    RoomNotifyTransaction batch(*this);
    FollowUps followUps;
    if (!storeEdit(edit, request, followUps)) return false;
    // storeEdit has returned by now, so the commit has succeeded and its transaction object is
    // gone before a device is told anything.
    for (const auto follow : followUps) follow(*this);
    return true;
}

// The edit's rows, the automations' among them, are one change, stored whole or not at all, and
// its answer is the commit's: a lone statement may be reported failed after its commit point,
// with its row in the file, and a field refused after another was stored would leave half an
// edit. What the edit changed in memory, the marks of its notification with it, goes back with
// a rollback.
bool Room::storeEdit(const RoomEditRequest& edit, Message* request, FollowUps& followUps)
{
    Transaction transaction(*database_);
    if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start transaction")) return false;
    // Taken by value before the first change. Marks that were pending from an enclosing batch are
    // thus part of the snapshot and survive a rollback, while those of this edit do not.
    transaction.undoOnRollback([this, edited = edited_, changes = changes_, properties = changedProperties_] {
        edited_ = edited;
        changes_ = changes;
        changedProperties_ = properties;
    });
    if (edit.given.contains(RoomField::client)) {
        if (!client_.update(edit.client, request)) return false;
        edited_ = true;
    }
    if (edit.given.contains(RoomField::triggers) &&
        !applyTriggers(*this, *edit.triggers, transaction, request, followUps))
        return false;
    // Here and for the two fields below, a value equal to the current one writes no row and does
    // not mark the room as edited.
    if (edit.given.contains(RoomField::type) && !(edit.type == type_) && !storeType(transaction, edit.type, request))
        return false;
    if (edit.given.contains(RoomField::outside) && edit.outside != outside_ &&
        !storeOutside(transaction, edit.outside, request))
        return false;
    // The comparison is between Area objects, not ids; two null pointers count as equal.
    if (edit.given.contains(RoomField::area) && edit.area != area_.lock() &&
        !storeArea(transaction, edit.area, request))
        return false;
    // A failed commit returns false, which keeps applyEdit from running the follow-ups.
    return HL::respondIfFailed(transaction.commit(), request, "failed to commit transaction");
}

// The row is written first and the member changed only once that has succeeded, so a failed
// statement leaves type_ as it was. edited_ needs no undo here because storeEdit's snapshot covers
// it.
bool Room::storeType(Transaction& transaction, HL::RoomType type, Message* request)
{
    // The room id is parameter 2 in this statement but parameter 1 in the two below; the bind
    // calls must match.
    SQLStatement update(*database_, "UPDATE room SET roomType = ?1 WHERE roomId = ?2;");
    // The chain stops at the first failure, so one error is answered and the statement does not
    // run with a missing binding.
    if (!HL::respondIfFailed(update.isValid(), request, "failed to prepare statement")
        || !HL::respondIfFailed(update.bindText(1, type.name(), false), request, "failed to bind room type")
        || !HL::respondIfFailed(update.bindInt64(2, id_), request, "failed to bind room id")
        || !HL::respondIfFailed(update.step(), request, "failed to store change for room type"))
        return false;
    transaction.undoOnRollback([this, previous = type_] { type_ = previous; });
    type_ = type;
    edited_ = true;
    return true;
}

bool Room::storeOutside(Transaction& transaction, bool outside, Message* request)
{
    SQLStatement update(*database_, "UPDATE room SET outside = ?2 WHERE roomId = ?1;");
    if (!HL::respondIfFailed(update.isValid(), request, "failed to prepare statement")
        || !HL::respondIfFailed(update.bindInt64(1, id_), request, "failed to bind room id")
        || !HL::respondIfFailed(update.bindInt(2, outside ? 1 : 0), request, "failed to bind outside state")
        || !HL::respondIfFailed(update.step(), request, "failed to store change for outside state"))
        return false;
    // previous is captured while outside_ still holds the old value, so this has to come before
    // the assignment.
    transaction.undoOnRollback([this, previous = outside_] { outside_ = previous; });
    outside_ = outside;
    edited_ = true;
    return true;
}

// A null area is bound as SQL NULL, which takes the room out of its area.
bool Room::storeArea(Transaction& transaction, const std::shared_ptr<Area>& area, Message* request)
{
    SQLStatement update(*database_, "UPDATE room SET areaId = ?2 WHERE roomId = ?1;");
    if (!HL::respondIfFailed(update.isValid(), request, "failed to prepare statement")
        || !HL::respondIfFailed(update.bindInt64(1, id_), request, "failed to bind room id")
        || !HL::respondIfFailed(area ? update.bindInt64(2, area->id()) : update.bindNull(2), request,
                                "failed to bind area")
        || !HL::respondIfFailed(update.step(), request, "failed to store area change"))
        return false;
    // The undo keeps the old weak reference, so it does not hold the previous area in memory.
    transaction.undoOnRollback([this, previous = area_] { area_ = previous; });
    area_ = area;
    edited_ = true;
    return true;
}

// Also serves as the magnet heat check, with name as the start of the error text.
bool Room::checkNumber(HL::TemporaryStringView name, const Json::Value& value, Message* request)
{
    // Booleans are excluded by name, so that true is not taken for the number 1 should isNumeric
    // count it.
    if (!value.isNumeric() || value.isBool()) {
        HL::respondError(request, name, " must be a number.");
        return false;
    }
    const double number = value.asDouble();
    // 5.0 and 50.0 pass, 4.9 and 50.1 are refused.
    if (number < lowestTemperature || number > highestTemperature) {
        HL::respondError(request, name, " is out of range.");
        return false;
    }
    return true;
}

// Accepts just the shape {"heating": {"desired": number}}, where either level may be left empty.
// The whole param is checked before set changes anything.
bool Room::validateSet(const Json::Value& param, Message* request)
{
    if (!HL::respondIfFailed(param.isObject(), request, "param must be an object for room set requests.")) return false;
    for (auto it = param.begin(); it != param.end(); ++it) {
        if (it.name() != "heating") {
            HL::respondError(request, "unexpected property ", HL::Text::quote(it.name()), ".");
            return false;
        }
        if (!HL::respondIfFailed(it->isObject(), request, "'heating' must be an object.")) return false;
        for (auto member = it->begin(); member != it->end(); ++member) {
            if (member.name() != "desired") {
                HL::respondError(request, "unexpected property ", HL::Text::quote(member.name()), " in 'heating'");
                return false;
            }
            if (!checkNumber("heating.desired", *member, request)) return false;
        }
    }
    return true;
}

bool Room::set(const Json::Value& param, Message* request)
{
    if (!validateSet(param, request)) return false;
    const Json::Value* heating = param.find("heating", "heating" + 7);
    // An empty param is a successful request that changes nothing.
    if (!heating) return true;
    // Holds back the notification until the function returns, so whatever the new temperature sets
    // off is reported together.
    RoomNotifyTransaction batch(*this);
    if (const Json::Value* desired = heating->find("desired", "desired" + 7)) setHeatingDesired(desired->asDouble());
    return true;
}
