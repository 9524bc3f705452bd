/*
 * Keeps a room's heating at a chosen temperature while something in the room stands open. The
 * temperature is read from the stored properties at construction and afterwards changed by apply,
 * inside the caller's transaction. targetTemperature works out its answer anew from the room on
 * each call, so openStateChanged has no state to update and just opens a heating transaction.
 */
#include "data/roomtriggers/MagnetHeat.h"

#include "data/database/Transaction.h"
#include "data/room.h"
#include "request/RequestError.h"
#include "util/Parse.h"

#include <cmath>

namespace {

constexpr double off = Room::unknown;
constexpr double defaultTemperature = 19.0;
constexpr const char* magnetHeatKey = "magnetHeat";

// The text "false" means switched off; other text is parsed, with 19.0 as the fallback.
double storedTemperature(StoredProperties& properties)
{
    const std::string stored = properties.get(magnetHeatKey);
    if (stored == "false") return off;
    return HL::parseDouble(stored.c_str(), defaultTemperature);
}

} // namespace

// The room's properties must already be usable when this is constructed.
MagnetHeat::MagnetHeat(Room& room) : room_(room), temperature_(storedTemperature(room.properties())) {}

bool MagnetHeat::configured() const
{
    return temperature_ >= -500.0;
}

bool MagnetHeat::isActive() const
{
    // With 16 set and 21 desired, an open state gives 16. With 15 desired it stays at 15, so
    // opening does not raise the target.
    return configured() && room_.currentOpenState() == 1 && temperature_ < room_.heatingDesired();
}

double MagnetHeat::targetTemperature() const
{
    return isActive() ? temperature_ : room_.heatingDesired();
}

void MagnetHeat::openStateChanged()
{
    if (!configured()) return;
    RoomHeatingTransaction heating(room_);
}

bool MagnetHeat::validate(const Json::Value& value, Message* request) const
{
    return value.isNull() || Room::checkNumber("room.triggers.magnetHeat", value, request);
}

bool MagnetHeat::apply(const Json::Value& value, Transaction& transaction, Message* request)
{
    if (!validate(value, request)) return false;
    if (value.isNull() && !configured()) return true;
    const double requested = value.isNull() ? off : value.asDouble();
    // Differences below 0.001 count as no change, so nothing is written or marked.
    if (std::fabs(temperature_ - requested) < 0.001) return true;
    StoredProperties& properties = room_.properties();
    const bool written = value.isNull() ? properties.setNow(transaction, magnetHeatKey, "false")
                                        : properties.setNowDouble(transaction, magnetHeatKey, requested);
    if (!HL::respondIfFailed(written, request, "failed to store change for magnet heat")) return false;
    // Captures the old temperature, so it has to come before the assignment.
    transaction.undoOnRollback([this, previous = temperature_] { temperature_ = previous; });
    temperature_ = requested;
    room_.setEdited();
    room_.markChanged("triggers", "magnetHeat", toJson());
    return true;
}

Json::Value MagnetHeat::toJson() const
{
    return configured() ? Json::Value(temperature_) : Json::Value();
}
