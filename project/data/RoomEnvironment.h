#pragma once

#include "data/HouseModeCode.h"

#include <cstdint>
#include <string>

class CallbackService;
class EventHub;
class Notify;
class Room;
class RoomPropertySet;

// What rooms and their automations ask of the rest of the process: where notifications
// and bus events go, the house mode, the fire alarm, the retry service's switching
// entries, deferred calls and the house-mode channel. The data store hands its rooms one;
// until the process installs its own, rooms use the inert one, which sends nothing,
// arms no timer and answers "no".
class RoomEnvironment {
public:
    virtual ~RoomEnvironment() = default;

    // To every app client and as the bus notification event.
    virtual void broadcast(Notify& notify) = 0;
    // One room event on the bus per changed property, in the set's order.
    virtual void publishRoomEvents(const Room& room, const RoomPropertySet& changed) = 0;
    // The data store's room-edit listeners.
    virtual void tellRoomEdited(const Room& room) = 0;
    virtual std::string houseModeName() const = 0;
    virtual HouseModeCode houseMode() const = 0;
    // While it is active, rooms command no device.
    virtual bool isFireAlarmActive() const = 0;
    // The hub's transmission number of single-dwelling ("sdu") areas; empty when none.
    virtual std::string sduTransNr() const = 0;
    // The retry service's switching entry for the device that wants this state.
    virtual bool isSwitchingPending(int64_t deviceId, bool wanted) = 0;
    virtual bool expediteSwitching(int64_t deviceId, bool wanted) = 0;
    // None: rooms arm no timer and subscribe to nothing.
    virtual CallbackService* callbacks() = 0;
    virtual EventHub* eventHub() = 0;

    static RoomEnvironment& inert();
};
