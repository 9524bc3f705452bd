/*
 * Turns the time and action of a timer request into a normalised text, a pattern and a day mask,
 * computes from these when the timer next triggers, and writes them back as JSON. The parsers
 * answer the request themselves when they refuse it. The same three values come back from the
 * timer table in loadAll, where the pattern column holds a name, a decimal mask or nothing. The
 * constructor computes the next trigger from the local time it is given. A mode name takes
 * precedence over a live shortcut, and that over the timer's own macro, both in the JSON and in
 * deciding whether a macro change is announced.
 */
#include "timers/Timer.h"

#include <array>
#include <cstring>
#include <unordered_map>

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/housemode.h"
#include "data/scenes/shortcut.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "util/Parse.h"

namespace {

// Both formats serve to read and to write: the parsers normalise with them and nextTrigger reads
// the stored text with them again. Text stored under another format would no longer parse and its
// timer would never trigger.
constexpr const char* dateTimeFormat = "%Y-%m-%dT%H:%M:%S";
constexpr const char* timeOfDayFormat = "%H:%M:%S";

// The position is both tm_wday and the bit number in a day mask, so the order must stay, Sunday
// first. "mo" is bit 1 and "we" bit 3, together 2 + 8 = 10.
constexpr std::array<const char*, 7> dayCodes = {"su", "mo", "tu", "we", "th", "fr", "sa"};
constexpr uint32_t weekdayMask = 62; // Monday to Friday
constexpr uint32_t weekendMask = 65; // Sunday and Saturday
constexpr uint32_t allDaysMask = 127;

// One table for both directions, patternFromName and patternName. One-shot and custom are missing
// on purpose, as they have no fixed name.
struct PatternName {
    const char* text;
    Pattern pattern;
};

// The named patterns in the order their texts are compared.
constexpr std::array<PatternName, 3> patternNames = {{
    {"weekdays", Pattern::Weekdays},
    {"weekends", Pattern::Weekends},
    {"holidays", Pattern::Holidays},
}};

const std::unordered_map<std::string, int>& dayIndex()
{
    // Built on the first call and shared by later ones.
    static const std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> codes;
        for (std::size_t day = 0; day < dayCodes.size(); ++day) codes.emplace(dayCodes[day], int(day));
        return codes;
    }();
    return index;
}

// Lets a parser answer the request and give up in one return statement.
bool refuseTimer(Message* request, const char* text)
{
    return HL::respondIfFailed(false, request, text);
}

std::time_t localSeconds(std::tm time)
{
    // Makes mktime decide on daylight saving for the date itself. The flag copied from now could
    // be wrong for a day beyond a clock change and move the trigger by an hour.
    time.tm_isdst = -1;
    return std::mktime(&time);
}

int secondOfDay(const std::tm& time)
{
    // 07:30:00 gives 7 * 3600 + 30 * 60 = 27000.
    return time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

// None means that no day can match, which nextTrigger turns into noTime; holidays end there. A
// custom mask of 128 holds no weekday but is not zero, so it passes here and finds no day in the
// search.
std::optional<uint32_t> dayMaskOf(Pattern pattern, uint32_t days)
{
    switch (pattern) {
    case Pattern::Weekdays: return weekdayMask;
    case Pattern::Weekends: return weekendMask;
    case Pattern::Custom: return days == 0 ? std::nullopt : std::optional<uint32_t>(days);
    default: return std::nullopt;
    }
}

// The one-shot text normalised by the local-time conversion; none for text it cannot read.
std::optional<std::string> normalisedDateTime(HL::TemporaryStringView text)
{
    // strptime needs a terminated string, which a view does not promise.
    const std::string copy = text.toString();
    std::tm time{};
    if (!strptime(copy.c_str(), dateTimeFormat, &time)) return std::nullopt;
    // mktime also carries impossible dates over: 2023-02-30T10:00:00 is stored as
    // 2023-03-02T10:00:00.
    time.tm_isdst = -1;
    if (std::mktime(&time) == -1) return std::nullopt;
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, dateTimeFormat, &time);
    if (written == 0) return std::nullopt;
    return std::string(buffer, written);
}

std::optional<std::string> normalisedTimeOfDay(HL::TemporaryStringView text)
{
    const std::string copy = text.toString();
    std::tm time{};
    // strptime accepts 60 as a leap second, which is refused here. Writing the time back pads it:
    // "7:5:0" becomes "07:05:00".
    if (!strptime(copy.c_str(), timeOfDayFormat, &time) || time.tm_sec > 59) return std::nullopt;
    char buffer[16];
    const std::size_t written = std::strftime(buffer, sizeof buffer, timeOfDayFormat, &time);
    if (written == 0) return std::nullopt;
    return std::string(buffer, written);
}

// The weekday bits of a "days" list; none when an element is no day code.
std::optional<uint32_t> daysOf(const Json::Value& days)
{
    // Repeated codes fall on the same bit, so "mo", "we", "mo" gives 10. An empty list gives 0,
    // which is not the same as none.
    uint32_t bits = 0;
    for (const Json::Value& day : days) {
        if (!day.isString()) return std::nullopt;
        const auto found = dayIndex().find(HL::jsonStringView(day).toString());
        if (found == dayIndex().end()) return std::nullopt;
        bits |= 1u << found->second;
    }
    return bits;
}

// {"days": [...], "skipHolidays": bool}, members in name order.
bool parseCustomRecurring(const Json::Value& recurring, uint32_t& days, Message* request)
{
    bool hasDays = false;
    uint32_t bits = 0;
    bool skip = false;
    for (auto member = recurring.begin(); member != recurring.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        if (name == "days") {
            if (!member->isArray()) return refuseTimer(request, "param.time.recurring.days must be an array");
            const std::optional<uint32_t> parsed = daysOf(*member);
            // An empty array is accepted and gives mask 0: a custom timer that never triggers. A
            // list with elements must consist of day codes.
            if (!member->empty() && (!parsed || *parsed == 0))
                return refuseTimer(request, "param.time.recurring.days contains invalid values");
            bits = parsed.value_or(0);
            // Tells an absent "days" from an empty one, as both leave the bits at 0.
            hasDays = true;
        } else if (name == "skipHolidays") {
            if (!member->isBool())
                return refuseTimer(request, "param.time.recurring.skipHolidays must be true or false");
            skip = member->asBool();
        } else {
            return refuseTimer(request, "param.time.recurring contains invalid value");
        }
    }
    if (!hasDays) return refuseTimer(request, "custom recurring timers must have param.time.recurring.days");
    // Written only now, after all members passed. "mo" with skipHolidays true gives 2 + 128 = 130.
    days = bits | (skip ? Timer::skipHolidaysBit : 0);
    return true;
}

bool parseRecurring(const Json::Value& time, std::string& text, Pattern& pattern, uint32_t& days, Message* request)
{
    const Json::Value& recurring = time["recurring"];
    // Stays custom for the object form; the string form replaces it.
    Pattern found = Pattern::Custom;
    uint32_t mask = 0;
    if (recurring.isObject()) {
        if (!parseCustomRecurring(recurring, mask, request)) return false;
    } else if (recurring.isString()) {
        found = Timer::patternFromName(HL::jsonStringView(recurring));
        // patternFromName answers OneShot for an empty text and Custom for an unknown one, so in
        // this place both mean that the name is not valid.
        if (found == Pattern::OneShot || found == Pattern::Custom)
            return refuseTimer(request, "param.time.recurring is invalid");
    } else {
        return refuseTimer(request, "param.time.recurring must be a string or an object");
    }
    const Json::Value& when = time["when"];
    if (!when.isString()) return refuseTimer(request, "param.time.when must be a string");
    std::optional<std::string> normalised = normalisedTimeOfDay(HL::jsonStringView(when));
    if (!normalised) return refuseTimer(request, "param.time.when is invalid");
    // The outputs are touched only from here on, when nothing can be refused any more.
    text = std::move(*normalised);
    pattern = found;
    days = mask;
    return true;
}

// The reverse of parseTime: what it returns for a one-shot, named or custom timer has the form a
// request uses.
Json::Value timeJson(Pattern pattern, uint32_t days, const std::string& time)
{
    if (pattern == Pattern::OneShot) return time;
    Json::Value json(Json::objectValue);
    switch (pattern) {
    case Pattern::Custom: {
        Json::Value& recurring = json["recurring"];
        // The assignment returns the stored element, so codes refers into json and the appends
        // land there. Setting the array first makes a mask without weekdays come out as an empty
        // list, not as null.
        Json::Value& codes = recurring["days"] = Json::Value(Json::arrayValue);
        for (std::size_t day = 0; day < dayCodes.size(); ++day)
            if (days & (1u << day)) codes.append(dayCodes[day]);
        recurring["skipHolidays"] = (days & Timer::skipHolidaysBit) != 0;
        break;
    }
    case Pattern::Weekdays:
    case Pattern::Weekends:
    case Pattern::Holidays: json["recurring"] = Timer::patternName(pattern, days); break;
    default: return Json::Value();
    }
    json["when"] = time;
    return json;
}

} // namespace

std::tm localTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

Timer::Timer(std::shared_ptr<Database> database, int64_t id, bool enabled, std::string time, Pattern pattern,
             uint32_t days, std::string modeName, std::weak_ptr<Shortcut> shortcut, std::shared_ptr<Macro> macro,
             std::time_t lastTriggered, const std::tm& now, bool isNew)
    : database_(std::move(database))
    , id_(id)
    , enabled_(enabled)
    , time_(std::move(time))
    , pattern_(pattern)
    , days_(days)
    , modeName_(std::move(modeName))
    , shortcut_(std::move(shortcut))
    , macro_(std::move(macro))
    , client_(database_, Component::timer, id, isNew)
    , lastTriggered_(lastTriggered)
    , next_(nextTrigger(now))
{
    // The macro must not be null, even when the action is a mode or a shortcut. It gets a plain
    // pointer to this timer, for macroChanged.
    macro_->setListener(this);
}

std::time_t Timer::nextTrigger(const std::tm& now) const
{
    if (!enabled_) return noTime;
    if (pattern_ == Pattern::OneShot) {
        std::tm time{};
        if (!strptime(time_.c_str(), dateTimeFormat, &time)) return noTime;
        return localSeconds(time);
    }
    const std::optional<uint32_t> mask = dayMaskOf(pattern_, days_);
    // Starting from now keeps the date, as strptime with this format replaces only hour, minute
    // and second.
    std::tm trigger = now;
    if (!mask || !strptime(time_.c_str(), timeOfDayFormat, &trigger)) return noTime;
    // A day whose trigger time the local-time conversion puts at or before now (a time of day
    // inside a daylight-saving change) does not count: the next matching day is taken.
    std::tm nowCopy = now; // its own daylight-saving flag tells which pass of a repeated hour it is
    const std::time_t nowSeconds = std::mktime(&nowCopy);
    // A trigger time equal to the current second counts as passed, so the search starts tomorrow.
    const int firstOffset = secondOfDay(trigger) > secondOfDay(now) ? 0 : 1;
    // Offset 7 reaches the same weekday next week. With weekdays at 07:00:00 and now Friday
    // 08:00:00, offsets 1 and 2 are Saturday and Sunday and fail mask 62; offset 3 gives (5 + 3) %
    // 7 = 1, Monday, whose bit 2 is set.
    for (int offset = firstOffset; offset <= 7; ++offset) {
        if ((*mask & allDaysMask & (1u << ((now.tm_wday + offset) % 7))) == 0) continue;
        std::tm day = trigger;
        // May run past the end of the month; mktime carries it into the next.
        day.tm_mday += offset;
        const std::time_t candidate = localSeconds(day);
        if (candidate > nowSeconds) return candidate;
    }
    return noTime;
}

Pattern Timer::patternFromName(HL::TemporaryStringView text)
{
    // The pattern column of a one-shot timer is empty. Text that is neither empty nor a known name
    // counts as custom, without a check that it is a number; callers must do that.
    if (text.empty()) return Pattern::OneShot;
    for (const PatternName& name : patternNames)
        if (text == name.text) return name.pattern;
    return Pattern::Custom;
}

std::string Timer::patternName(Pattern pattern, uint32_t days)
{
    // The mask is the text, holiday bit included: 130 for Monday with skipHolidays. A one-shot
    // timer gets the empty text that patternFromName reads back.
    if (pattern == Pattern::Custom) return std::to_string(days);
    for (const PatternName& name : patternNames)
        if (pattern == name.pattern) return name.text;
    return "";
}

bool Timer::parseTime(const Json::Value& time, std::string& text, Pattern& pattern, uint32_t& days, Message* request)
{
    if (time.isObject()) return parseRecurring(time, text, pattern, days, request);
    if (!time.isString()) return refuseTimer(request, "param.time must be a string or an object");
    std::optional<std::string> normalised = normalisedDateTime(HL::jsonStringView(time));
    if (!normalised) return refuseTimer(request, "invalid time");
    text = std::move(*normalised);
    pattern = Pattern::OneShot;
    // A one-shot timer has no weekdays, so a mask from an earlier pattern does not survive.
    days = 0;
    return true;
}

bool Timer::parseAction(DataStorage& store, const Json::Value& action, Message* request,
                        std::unique_ptr<Macro::ActionList>& actions, std::string& modeName,
                        std::shared_ptr<Shortcut>& shortcut)
{
    // No action given is a success that leaves all three outputs alone; the caller can tell by
    // their being unset.
    if (action.isNull()) return true;
    if (action.isString()) {
        // Written before the mode is looked up, so the outputs count only when the result is true.
        modeName = HL::jsonStringView(action).toString();
        return HL::respondIfFailed(store.getHouseMode(modeName) != nullptr, request, "mode not found");
    }
    if (action.isInt64()) {
        shortcut = store.getShortcut(action.asInt64());
        return HL::respondIfFailed(shortcut != nullptr, request, "shortcut not found");
    }
    if (action.isObject()) {
        // Is handed the request to answer, so nothing is added here when it returns null.
        actions = Macro::parseAction(action, request);
        return actions != nullptr;
    }
    return refuseTimer(request, "action must be either a mode name, shortcut id or action object");
}

Json::Value Timer::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["enabled"] = enabled_;
    json["time"] = timeJson(pattern_, days_, time_);
    // Locked once, so the shortcut cannot vanish between the test and the reading of its id. When
    // it is gone, the own macro is shown as the action.
    const std::shared_ptr<Shortcut> shortcut = shortcut_.lock();
    if (!modeName_.empty())
        json["action"] = modeName_;
    else if (shortcut)
        json["action"] = Json::Int64(shortcut->id());
    else
        json["action"] = macro_->toJson();
    json["prev"] = HL::utcTimeJson(lastTriggered_);
    json["next"] = HL::utcTimeJson(next_);
    json["client"] = client_.json();
    return json;
}

// The own macro changed on its own: an owner whose action it is announces itself.
void Timer::macroChanged()
{
    // With a mode or a live shortcut as action, toJson does not show the macro, so its change is
    // no news about the timer.
    if (!modeName_.empty() || !shortcut_.expired()) return;
    Json::Value json = toJson();
    Notify edited = Notify::edited(Component::timer, id_, json);
    macro_->store().broadcast(std::move(edited));
}

bool Timer::removeFromDatabase(Message* request)
{
    // Only the own macro is passed on for removal; a shortcut named as the action is not touched.
    return macro_->removeFromDatabase(request);
}

std::vector<std::shared_ptr<Timer>> Timer::loadAll(DataStorage& store, const std::tm& now)
{
    std::vector<std::shared_ptr<Timer>> timers;
    const std::shared_ptr<Database> database = store.getDatabase();
    SQLStatement select(*database, "SELECT timerId, enabled, time, pattern, modeName, shortcutId, macroId, "
                                   "lastTriggered FROM timer;");
    while (select.next()) {
        // The defaults stand for NULL columns: a timer that never ran keeps noTime as its last
        // trigger.
        int64_t id = 0, shortcutId = -1, macroId = 0, lastTriggered = noTime;
        int32_t enabled = 0;
        std::string time, patternText, modeName;
        if (!select.getInt64(0, id) || !select.getInt(1, enabled)) continue;
        select.getText(2, time);
        select.getText(3, patternText);
        select.getText(4, modeName);
        const bool hasShortcut = !select.isNull(5);
        // A NULL shortcut or last trigger is fine, but a value that is present must be readable.
        // Otherwise this row is skipped and the loading goes on.
        if ((hasShortcut && !select.getInt64(5, shortcutId)) || !select.getInt64(6, macroId)
            || (!select.isNull(7) && !select.getInt64(7, lastTriggered)))
            continue;
        const Pattern pattern = patternFromName(patternText);
        // Only custom text is a number: "10" means Monday and Wednesday, while "weekdays" leaves
        // the mask at 0 because dayMaskOf supplies it.
        const int days = pattern == Pattern::Custom ? HL::parseInt(patternText.c_str()) : 0;
        // Cast to unsigned, a negative number would turn into a mask with high bits set.
        if (days < 0) continue;
        std::shared_ptr<Shortcut> shortcut = hasShortcut ? store.getShortcut(shortcutId) : nullptr;
        auto macro = std::make_shared<Macro>(store, database, macroId, nullptr, false);
        // A row whose time does not parse is still loaded; its next trigger is then noTime.
        timers.push_back(std::make_shared<Timer>(database, id, enabled != 0, std::move(time), pattern, uint32_t(days),
                                                 std::move(modeName), shortcut, std::move(macro),
                                                 std::time_t(lastTriggered), now, false));
    }
    return timers;
}
