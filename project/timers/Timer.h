#pragma once

#include "data/database/ClientData.h"
#include "data/scenes/macro.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

class DataStorage;
class Database;
class Message;
class SQLStatement;
class Shortcut;
class TimerService;

// When a timer triggers: once, or on the weekdays of a mask.
enum class Pattern : int32_t {
    OneShot = 0,
    Weekdays = 1,
    Holidays = 2, // no calendar of holidays is kept: never triggers
    Weekends = 3,
    Custom = 4,
};

// What a timer's run may look at besides the timer: the house, the fire alarm and the
// climate-control program, and the wall clock.
class TimerContext {
public:
    virtual ~TimerContext() = default;
    virtual DataStorage& store() = 0;
    virtual std::time_t now() const = 0;
    virtual bool isFireAlarmActive() const = 0;
    virtual bool isClimoraInstalled() const = 0;
};

// An action at a local time: a house mode, a shortcut or the timer's own macro, run once at a
// local date and time or again at a local time of day on some weekdays. Always made with
// make_shared; the data store owns it, the timer service keeps weak references. Main thread only.
class Timer : public Macro::Listener, public std::enable_shared_from_this<Timer> {
public:
    // Bit 7 of a custom day mask: stored and reported, never consulted.
    static constexpr uint32_t skipHolidaysBit = 128;
    // No time: an unknown last trigger, no next one.
    static constexpr std::time_t noTime = -1;

    Timer(std::shared_ptr<Database> database, int64_t id, bool enabled, std::string time, Pattern pattern,
          uint32_t days, std::string modeName, std::weak_ptr<Shortcut> shortcut, std::shared_ptr<Macro> macro,
          std::time_t lastTriggered, const std::tm& now, bool isNew);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int64_t id() const { return id_; }
    bool enabled() const { return enabled_; }
    bool isRecurring() const { return pattern_ != Pattern::OneShot; }
    std::time_t next() const { return next_; }

    // The moment the timer triggers next, seen from the local time now; a one-shot time in
    // the past is its own answer. noTime when it never does.
    std::time_t nextTrigger(const std::tm& now) const;
    static Pattern patternFromName(HL::TemporaryStringView text);
    static std::string patternName(Pattern pattern, uint32_t days);

    // The "time" of a request: a local date and time, or {"recurring": ..., "when": ...}.
    // Normalised into the outputs, which are written only on success.
    static bool parseTime(const Json::Value& time, std::string& text, Pattern& pattern, uint32_t& days,
                          Message* request);
    // The "action" of a request: a mode name, a shortcut id or an action object.
    static bool parseAction(DataStorage& store, const Json::Value& action, Message* request,
                            std::unique_ptr<Macro::ActionList>& actions, std::string& modeName,
                            std::shared_ptr<Shortcut>& shortcut);

    Json::Value toJson() const;
    void macroChanged() override;

    // The add request: the own macro, its actions, the timer row and the client data in one
    // transaction. None after answering the failure; nothing is left stored then.
    static std::shared_ptr<Timer> create(DataStorage& store, Message& request, const std::tm& now);
    // The edit request; the timer changes only after the commit, and moves in the schedules
    // when its next trigger moved. False after answering.
    bool edit(Message& request, TimerService& timers);
    bool removeFromDatabase(Message* request);

    // The timer's run at its trigger time: its action (unless blocked), then, for a recurring
    // timer, its next trigger and, when the action ran, its last trigger, in memory. True when
    // that last trigger is for storeLastTriggered to store.
    bool fire(TimerContext& context);
    // The last trigger into the file, in a transaction of its own; whether it is there.
    bool storeLastTriggered();
    // The heating pre-start of the action's macro.
    void preheat(TimerContext& context);

    // One timer per readable row of the timer table, in row order.
    static std::vector<std::shared_ptr<Timer>> loadAll(DataStorage& store, const std::tm& now);

private:
    bool trigger(TimerContext& context);
    // The macro the action runs when it is not a house mode.
    Macro& actionMacro() const;

    std::shared_ptr<Database> database_;
    int64_t id_;
    bool enabled_;
    std::string time_;
    Pattern pattern_;
    uint32_t days_;
    std::string modeName_;
    std::weak_ptr<Shortcut> shortcut_;
    std::shared_ptr<Macro> macro_;
    ClientData client_;
    std::time_t lastTriggered_;
    std::time_t next_ = noTime;
};

// The local broken-down time of a wall-clock time.
std::tm localTime(std::time_t time);
