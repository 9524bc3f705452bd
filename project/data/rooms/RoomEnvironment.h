#pragma once

#include "data/scenes/HouseModeCode.h"

#include <cstdint>
#include <string>

#include <json/value.h>

class CallbackService;
class Device;
class EventHub;
class Notify;
class Room;
class RoomPropertySet;

// What rooms, areas and their automations ask of the rest of the process: where
// notifications and bus events go, the house mode, the fire alarm, the hub's SDU number,
// the retry service's switching entries, deferred calls and the house-mode channel. The
// data store hands its rooms and areas one. This base is the inert one, used until the
// process installs its own: it sends nothing, arms no timer and answers "no".
class RoomEnvironment {
public:
    virtual ~RoomEnvironment() = default;

    // To every app client and as the bus notification event.
    virtual void broadcast(Notify&) {}
    // One room event on the bus per changed property, in the set's order.
    virtual void publishRoomEvents(const Room&, const RoomPropertySet&) {}
    // The data store's room-edit listeners.
    virtual void tellRoomEdited(const Room&) {}
    virtual std::string houseModeName() const { return "home"; }
    virtual HouseModeCode houseMode() const { return HouseModeCode::home; }
    // While it is active, rooms command no device.
    virtual bool isFireAlarmActive() const { return false; }
    // The hub's transmission number of single-dwelling ("sdu") areas; empty when none.
    virtual std::string sduTransNr() const { return {}; }
    // The retry service's switching entry for the device that wants this state.
    virtual bool isSwitchingPending(const Device&, bool) { return false; }
    virtual bool expediteSwitching(const Device&, bool) { return false; }
    // None: rooms arm no timer and subscribe to nothing.
    virtual CallbackService* callbacks() { return nullptr; }
    virtual EventHub* eventHub() { return nullptr; }
    // The members of the house and the hub objects that other services keep: what the
    // learn handler is doing (null when idle) and the hub's JSON.
    virtual Json::Value learningJson() const { return Json::Value(); }
    virtual void hubToJson(Json::Value&) const {}

    static RoomEnvironment& inert();
};
