// The add and edit requests of timers: everything is written in one transaction, and the
// timer in memory changes only after its commit.
#include "timers/Timer.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/shortcut.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "service/TimerService.h"
#include "util/EnumSet.h"

namespace {

// Answers for failures of the database or of storing; a wrong value in the request gets a text of
// its own.
constexpr const char* addFailed = "failed to add timer";
constexpr const char* editFailed = "failed to edit timer";

// What an edit request gives.
enum class TimerField : uint8_t { enabled = 0, time = 1, action = 2, client = 3 };

// The action a request gives: a house mode, a shortcut or actions for the own macro.
struct ParsedAction {
    // Null unless the request gives actions for the own macro. Timer::create then leaves the new
    // macro as it was made, while Timer::edit empties the existing one.
    std::unique_ptr<Macro::ActionList> actions;
    // Empty when no mode is chosen; Timer::trigger takes an empty name as the sign to run a macro
    // instead.
    std::string modeName;
    // A strong reference keeps the shortcut alive until its id is bound; the timer itself must
    // lock its own reference before each use.
    std::shared_ptr<Shortcut> shortcut;
};

// Filled by parseTime as one unit: the text goes to the column "time", while pattern and days
// together become the text of the column "pattern".
struct ParsedTime {
    std::string text;
    Pattern pattern = Pattern::OneShot;
    uint32_t days = 0;
};

// Must pass before param is searched by name, since jsoncpp allows member lookup on an object or
// null only. The first check that fails answers the request, and the second is then not made.
bool checkParamAndClient(const Json::Value& param, const Json::Value& client, Message& request)
{
    return HL::respondIfFailed(param.isObject(), &request, "param must be an object")
        && HL::respondIfFailed(client.isNull() || client.isObject(), &request,
                               "client argument must be null or an object");
}

// No shortcut is stored as NULL, so an update with a null pointer also clears an id stored
// earlier.
bool bindShortcut(SQLStatement& statement, int index, const std::shared_ptr<Shortcut>& shortcut)
{
    return shortcut ? statement.bindInt64(index, shortcut->id()) : statement.bindNull(index);
}

} // namespace

// Checks and parses the whole request first, then writes the macro row, its actions, the timer row
// and the client inside one transaction. The caller gets the timer only after the commit; on each
// earlier return the request is refused and the new object, if made, is dropped.
std::shared_ptr<Timer> Timer::create(DataStorage& store, Message& request, const std::tm& now)
{
    const std::shared_ptr<Database> database = store.getDatabase();
    const Json::Value param = request.param();
    const Json::Value client = request.client();
    if (!HL::respondIfFailed(database != nullptr, &request, addFailed) || !checkParamAndClient(param, client, request))
        return nullptr;
    // A missing member becomes JSON null, which later counts as enabled. An explicit null is
    // refused here, unlike in Timer::edit, where it means "not given". The reference points into
    // the local param or to jsoncpp's static null, so it stays valid to the end.
    const Json::Value& enabled = param.isMember("enabled") ? param["enabled"] : Json::Value::nullSingleton();
    if (!HL::respondIfFailed(!param.isMember("enabled") || enabled.isBool(), &request,
                             "param.enabled must true or false"))
        return nullptr;
    ParsedTime time;
    ParsedAction action;
    if (!parseTime(param["time"], time.text, time.pattern, time.days, &request)) return nullptr;
    if (param.isMember("action")
        && !parseAction(store, param["action"], &request, action.actions, action.modeName, action.shortcut))
        return nullptr;

    // Opened only after parsing, so a malformed request never starts a transaction.
    Transaction transaction(database.get());
    if (!HL::respondIfFailed(transaction.isActive(), &request, addFailed)) return nullptr;
    // The timer row stores the macro's id, so the macro row must exist first. It is made for a
    // mode or shortcut too, which gives Timer::edit a macro to fill later.
    std::shared_ptr<Macro> macro = Macro::createRow(store, database);
    if (!HL::respondIfFailed(macro != nullptr, &request, addFailed)) return nullptr;
    if (action.actions && !macro->update(*action.actions, &request)) return nullptr;
    const std::string pattern = patternName(time.pattern, time.days);
    SQLStatement insert(*database, "INSERT INTO timer (enabled, time, pattern, modeName, shortcutId, macroId, "
                                   "lastTriggered) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL);");
    // The condition groups as (asBool or isNull) ? 1 : 0. With "enabled" missing, asBool gives
    // false and isNull true, so 1 is stored; with false both are false, so 0 is stored. The
    // constructor call below must follow the same rule, or memory and row would differ.
    const bool inserted = insert.isValid() && insert.bindInt(1, enabled.asBool() || enabled.isNull() ? 1 : 0)
        && insert.bindText(2, time.text, false) && insert.bindText(3, pattern, true)
        && insert.bindText(4, action.modeName, true) && bindShortcut(insert, 5, action.shortcut)
        && insert.bindInt64(6, macro->id()) && insert.step();
    if (!HL::respondIfFailed(inserted, &request, addFailed)) return nullptr;
    // The row id has to be read before anything else is inserted on this database. The texts may
    // be moved away now because the insert has already run with them.
    auto timer = std::make_shared<Timer>(database, database->lastInsertRowId(), enabled.isNull() || enabled.asBool(),
                                         std::move(time.text), time.pattern, time.days, std::move(action.modeName),
                                         action.shortcut, std::move(macro), noTime, now, true);
    if (!timer->client_.update(client, &request)) return nullptr;
    if (!HL::respondIfFailed(transaction.commit(), &request, addFailed)) return nullptr;
    return timer;
}

// Works in three phases: parse what is given, write it in one transaction, then take the parsed
// values over into the fields. A member that is missing or null stays as it is.
bool Timer::edit(Message& request, TimerService& timers)
{
    if (!HL::respondIfFailed(database_ != nullptr, &request, editFailed)) return false;
    const Json::Value param = request.param();
    const Json::Value client = request.client();
    if (!checkParamAndClient(param, client, request)) return false;
    // Remembers which members were given, because the parsed defaults, such as an empty mode name,
    // look the same as real values.
    HL::EnumSet<TimerField> given;
    // On a const value, jsoncpp returns null for a missing member and adds nothing, so missing and
    // null take the same path.
    const Json::Value& enabled = param["enabled"];
    if (!enabled.isNull()) {
        if (!HL::respondIfFailed(enabled.isBool(), &request, "param.enabled must null, true or false")) return false;
        given.insert(TimerField::enabled);
    }
    ParsedTime time;
    if (!param["time"].isNull()) {
        if (!parseTime(param["time"], time.text, time.pattern, time.days, &request)) return false;
        given.insert(TimerField::time);
    }
    ParsedAction action;
    if (!param["action"].isNull()) {
        if (!parseAction(timers.store(), param["action"], &request, action.actions, action.modeName, action.shortcut))
            return false;
        given.insert(TimerField::action);
    }
    // An empty client object counts as not given, so it causes neither a write nor a notification.
    if (client.isObject() && !client.empty()) given.insert(TimerField::client);
    // Nothing to change is a success, with no transaction and no broadcast.
    if (given.empty()) return true;

    Transaction transaction(database_.get());
    if (!HL::respondIfFailed(transaction.isActive(), &request, editFailed)) return false;
    // A mode or shortcut brings no action list, so the own macro is emptied; otherwise its old
    // actions would remain stored beside the new choice.
    if (given.contains(TimerField::action)) {
        const bool replaced = action.actions ? macro_->update(*action.actions, &request)
                                             : macro_->replaceActions({}, &request);
        if (!replaced) return false;
    }
    if (given.contains(TimerField::client) && !client_.update(client, &request)) return false;
    if (given.contains(TimerField::enabled)) {
        SQLStatement update(*database_, "UPDATE timer SET enabled = ?1 WHERE timerId = ?2;");
        if (!HL::respondIfFailed(update.isValid() && update.bindInt(1, enabled.asBool() ? 1 : 0)
                                     && update.bindInt64(2, id_) && update.step(),
                                 &request, editFailed))
            return false;
    }
    if (given.contains(TimerField::time)) {
        // Both columns come from the same parsed time and are written together, so that the row
        // never pairs a new time with an old pattern.
        const std::string pattern = patternName(time.pattern, time.days);
        SQLStatement update(*database_, "UPDATE timer SET time = ?1, pattern = ?2 WHERE timerId = ?3;");
        if (!HL::respondIfFailed(update.isValid() && update.bindText(1, time.text, false)
                                     && update.bindText(2, pattern, true) && update.bindInt64(3, id_) && update.step(),
                                 &request, editFailed))
            return false;
    }
    // Both columns are written whichever kind of action was given, so the new choice replaces the
    // old one. Going from a mode to a shortcut, for example, overwrites the stored mode name as
    // well.
    if (given.contains(TimerField::action)) {
        SQLStatement update(*database_, "UPDATE timer SET modeName = ?1, shortcutId= ?2 WHERE timerId = ?3;");
        if (!HL::respondIfFailed(update.isValid() && update.bindText(1, action.modeName, true)
                                     && bindShortcut(update, 2, action.shortcut) && update.bindInt64(3, id_)
                                     && update.step(),
                                 &request, editFailed))
            return false;
    }
    // The assignments below must stay behind this check: after a failed commit the fields still
    // hold the old values, like the row.
    if (!HL::respondIfFailed(transaction.commit(), &request, editFailed)) return false;

    if (given.contains(TimerField::enabled)) enabled_ = enabled.asBool();
    if (given.contains(TimerField::action)) {
        modeName_ = std::move(action.modeName);
        shortcut_ = action.shortcut;
    }
    if (given.contains(TimerField::time)) {
        time_ = std::move(time.text);
        pattern_ = time.pattern;
        days_ = time.days;
    }
    if (given.contains(TimerField::enabled) || given.contains(TimerField::time)) {
        // Must follow the assignments above, since nextTrigger is handed only the current time and
        // takes the rest from the timer.
        const std::time_t next = nextTrigger(localTime(timers.now()));
        // The service is told only when the moment really moves; enabling a timer that is already
        // enabled, for instance, normally gives the same time and no rescheduling.
        if (next != next_) {
            next_ = next;
            timers.reschedule(id_);
        }
    }
    // Built last, so that the single notification shows all new values, including the next trigger
    // time.
    Json::Value json = toJson();
    Notify edited = Notify::edited(Component::timer, id_, json);
    timers.store().broadcast(std::move(edited));
    return true;
}
