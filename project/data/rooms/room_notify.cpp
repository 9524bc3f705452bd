// Change notifications: every burst of room changes reaches the app as one notification,
// and the bus as one room event per changed room value.
#include "data/room.h"

#include "request/Notify.h"
#include "util/Json.h"

void Room::markChanged(const char* group, const char* key, RoomProperty property, const Json::Value& value)
{
    // The property must be recorded first: outside a batch the call below sends the notification
    // at once, and the room event would miss it.
    changedProperties_.insert(property);
    markChanged(group, key, value);
}

void Room::markChanged(const char* group, const char* key, const Json::Value& value)
{
    // A key changed twice in a batch keeps its last value.
    changes_[group][key] = value;
    if (notifyDepth_ == 0) sendChangeNotification();
}

void Room::sendChangeNotification()
{
    // An edit is sent even when no single value was marked, with empty changes.
    if (!edited_ && changes_.empty()) return;
    const bool edited = edited_;
    // Written as text straight from the room, with the changes' small tree.
    const std::string json = toJsonText();
    const std::string changes = HL::toJsonText(changes_);
    // The pending state is cleared before anyone is told, so that a change marked during the calls
    // below starts a fresh notification instead of being wiped here.
    changes_ = Json::Value(Json::objectValue);
    edited_ = false;
    Notify notify =
        Notify::writtenWithChanges(edited, Component::room, id_, environment_.houseModeName(), changes, json);
    environment_.broadcast(notify);
    if (!changedProperties_.empty()) {
        // Copied and cleared first for the same reason: publishing may mark further properties.
        const RoomPropertySet changed = changedProperties_;
        changedProperties_.clear();
        environment_.publishRoomEvents(*this, changed);
    }
    if (edited) environment_.tellRoomEdited(*this);
}

void Room::endChanges()
{
    // Only the outermost batch sends; going from depth 2 to 1 keeps collecting.
    if (--notifyDepth_ == 0) sendChangeNotification();
}

RoomNotifyTransaction::RoomNotifyTransaction(Room& room) : room_(room)
{
    room_.beginChanges();
}

RoomNotifyTransaction::~RoomNotifyTransaction()
{
    room_.endChanges();
}

RoomIgnoreDeviceTransaction::RoomIgnoreDeviceTransaction(Room& room, const Device& device)
    : room_(room), device_(&device)
{
    room_.ignoredDevices_.insert(device_);
}

RoomIgnoreDeviceTransaction::~RoomIgnoreDeviceTransaction()
{
    // Erasing through the iterator takes out a single entry, whereas erasing by key would take out
    // all equal ones.
    if (const auto found = room_.ignoredDevices_.find(device_); found != room_.ignoredDevices_.end())
        room_.ignoredDevices_.erase(found);
}

TriggerPlanTransaction::TriggerPlanTransaction(Room& room, RoomActionPlan& plan)
{
    // The plan already in place wins. room_ is set only by the transaction that installed its
    // plan, so an inner one does not clear the outer one's plan when it ends.
    if (room.triggerPlan_) return;
    room.triggerPlan_ = &plan;
    room_ = &room;
}

TriggerPlanTransaction::~TriggerPlanTransaction()
{
    if (room_) room_->triggerPlan_ = nullptr;
}
