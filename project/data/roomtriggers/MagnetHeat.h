#pragma once

#include <json/value.h>

class Message;
class Room;
class Transaction;

// Lowers a room's heating target while a door or window of the room is open. Its
// temperature is stored as the room property "magnetHeat": "false" when off, else the
// temperature as decimal text; nothing stored means on at 19.0. It never raises the target.
class MagnetHeat {
public:
    // Reads the stored temperature from the room's properties.
    explicit MagnetHeat(Room& room);
    MagnetHeat(const MagnetHeat&) = delete;
    MagnetHeat& operator=(const MagnetHeat&) = delete;

    // Configured, the room open, and below the desired temperature.
    bool isActive() const;
    // The magnet-heat temperature while active, else the room's desired temperature.
    double targetTemperature() const;
    // Re-evaluates the room's heating now, or at the end of an open heating scope.
    void openStateChanged();
    // A request's value: null (off) or a number from 5.0 to 50.0.
    bool validate(const Json::Value& value, Message* request) const;
    // Stores a request's value in `transaction` and takes it on; the transaction's rollback gives
    // the temperature back. The heating is the caller's to re-evaluate once the value is stored.
    bool apply(const Json::Value& value, Transaction& transaction, Message* request);
    // The temperature from -500 on, else null.
    Json::Value toJson() const;

private:
    bool configured() const;

    Room& room_;
    double temperature_;
};
