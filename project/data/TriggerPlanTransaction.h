#pragma once

#include "data/room.h"

class TriggerPlan;

// Makes a plan the room's current plan for the length of one macro entry, unless the room
// has one already: then the outer plan stays, and this guard leaves it in place at its end.
class TriggerPlanTransaction {
public:
    TriggerPlanTransaction(Room& room, TriggerPlan& plan)
        : room_(room.triggerPlan() ? nullptr : &room)
    {
        if (room_) room_->setTriggerPlan(&plan);
    }
    ~TriggerPlanTransaction()
    {
        if (room_) room_->setTriggerPlan(nullptr);
    }
    TriggerPlanTransaction(const TriggerPlanTransaction&) = delete;
    TriggerPlanTransaction& operator=(const TriggerPlanTransaction&) = delete;

private:
    Room* room_;
};
