#pragma once

#include "callback/CallbackPromise.h"
#include "data/scenes/HouseModeCode.h"
#include "util/StringView.h"

#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

class Device;
class Message;
class Room;
class StoredProperties;
class Transaction;

// Switches a room's lights on when presence is reported and off when the room has been
// empty for the active sub-trigger's time-out. "sleep" acts while the house is in sleep
// mode, "all" otherwise. Deferred calls and the house-mode subscription hold its address,
// so it never moves.
class MotionLight {
public:
    // The settings of one sub-trigger, stored under its prefix.
    struct SubTrigger {
        SubTrigger(StoredProperties& properties, HL::CStringView prefix);

        // Enabled with a time-out.
        bool usable() const { return enabled && timeout >= 0; }
        Json::Value toJson() const;
        // toJson's text, written without the tree.
        void appendJsonText(std::string& out) const;

        HL::CStringView prefix;
        bool enabled;
        int64_t timeout; // milliseconds; negative: never
        Json::Value devices; // device id as decimal text to "on", a dim level or null
    };

    explicit MotionLight(Room& room);
    ~MotionLight();
    MotionLight(const MotionLight&) = delete;
    MotionLight& operator=(const MotionLight&) = delete;

    // Fills both light maps for the room's current lights from what was stored.
    void restoreDevices();
    void deviceInRoom(const Device& device, bool inRoom);
    // After the room stored a new presence; previous is the one before.
    void presenceChanged(int previous);
    // Re-arms or drops the switch-off timer.
    void onAbsence();
    void switchOff();

    bool validate(const Json::Value& trigger, Message* request) const;
    // Stores an edit's settings in `transaction` and takes them on; the transaction's rollback
    // gives the settings back. The switch-off timer is the caller's to re-evaluate (onAbsence)
    // once the outcome is known: a timer armed, or lights switched off, by settings that are
    // then rolled back could not be taken back.
    bool applyEdit(const Json::Value& trigger, Transaction& transaction, Message* request);
    Json::Value toJson() const;
    void appendJsonText(std::string& out) const;

    const SubTrigger& all() const { return all_; }
    const SubTrigger& sleep() const { return sleep_; }

private:
    struct TimeoutHandler {
        CallbackPromise timer;
        CallbackPromise houseModeSubscription;
    };

    const SubTrigger& active() const;
    SubTrigger* subTrigger(HL::TemporaryStringView name);
    int64_t now() const;
    void onHouseModeChanged(HouseModeCode previous, HouseModeCode current);
    bool validateSubTrigger(const std::string& name, const Json::Value& settings, Message* request) const;
    bool applySetting(SubTrigger& sub, const std::string& name, const Json::Value& value, Transaction& transaction);
    // Writes the row now, in the caller's transaction (StoredProperties::setNow).
    bool storeNow(const std::string& name, const std::string& text, Transaction& transaction);
    void storeDevices();
    void markChanged();

    Room& room_;
    SubTrigger all_;
    SubTrigger sleep_;
    int64_t absentSince_;
    std::optional<TimeoutHandler> timeoutHandler_;
    bool switchedOff_ = false;
};
