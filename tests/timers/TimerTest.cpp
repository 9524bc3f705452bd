// Timers in local time: the next trigger of every pattern, across month ends and
// daylight-saving changes, and the time texts the app gives them.
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/macro.h"
#include "eventhub/EventHub.h"
#include "timers/Timer.h"
#include "util/Json.h"
#include "tests/data/LoadedStoreFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A real zone with daylight saving: 29 March 2026 02:00 becomes 03:00, 25 October 03:00
// becomes 02:00.
[[maybe_unused]] const bool osloTime = [] {
    // The initialiser runs before main, so the zone is in force before a test converts a time.
    // tzset makes the C library read TZ again; without a fixed zone the offsets expected below
    // would depend on the machine.
    setenv("TZ", "Europe/Oslo", 1);
    tzset();
    return true;
}();

// Reads the text as wall-clock time in the zone set above. A text that does not parse fails the
// test but does not stop it, so a result is still returned.
std::time_t local(const char* text)
{
    std::tm time{};
    EXPECT_TRUE(strptime(text, "%Y-%m-%dT%H:%M:%S", &time)) << text;
    // Lets mktime find out whether summer time applies. With the 0 left by the initialisation,
    // 2026-07-01T12:00:00 would be taken as 12:00+0100, which is 13:00 on a summer clock.
    time.tm_isdst = -1;
    return std::mktime(&time);
}

// The offset at the end tells apart two moments with the same wall-clock time, such as the two
// 02:30 of 25 October: one ends in +0200, the other in +0100.
std::string localText(std::time_t time)
{
    if (time == Timer::noTime) return "none";
    const std::tm broken = localTime(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &broken);
    return text;
}

class TimerTest : public LoadedStoreFixture {
protected:
    // The time text goes to the constructor unchecked, so the tests can also give a timer a
    // malformed or empty time and see what nextTrigger makes of it.
    std::shared_ptr<Timer> timer(const char* time, Pattern pattern, uint32_t days = 0, bool enabled = true)
    {
        auto macro = std::make_shared<Macro>(*store, store->getDatabase(), 1000, nullptr, true);
        return std::make_shared<Timer>(store->getDatabase(), 1, enabled, time, pattern, days, "",
                                       std::weak_ptr<Shortcut>(), macro, Timer::noTime, localTime(0), true);
    }

    // The next trigger as a local text with its offset, seen from a local time.
    std::string next(const char* time, Pattern pattern, const char* now, uint32_t days = 0, bool enabled = true)
    {
        return localText(timer(time, pattern, days, enabled)->nextTrigger(localTime(local(now))));
    }
};

TEST_F(TimerTest, NextTriggerOfEachPattern)
{
    // Bit 0 of days is Sunday and bit 5 is Friday, so 32 means Fridays. At 07:00 on Friday the
    // 11th a 06:00 Friday timer has passed and moves a full week to the 18th. A recurring trigger
    // must lie strictly after now: seen from exactly 07:00:00, the weekday timer gives Monday the
    // 14th. A one-shot time is returned even when it is long past, and 30 February rolls over to 1
    // March.
    const struct {
        const char* time;
        Pattern pattern;
        uint32_t days;
        const char* now; // 2026-12-11 is a Friday
        const char* next;
    } cases[] = {
        {"07:00:00", Pattern::Weekdays, 0, "2026-12-11T06:59:59", "2026-12-11T07:00:00+0100"},
        {"07:00:00", Pattern::Weekdays, 0, "2026-12-11T07:00:00", "2026-12-14T07:00:00+0100"},
        {"07:00:00", Pattern::Weekends, 0, "2026-12-11T08:00:00", "2026-12-12T07:00:00+0100"},
        {"06:00:00", Pattern::Custom, 32, "2026-12-11T07:00:00", "2026-12-18T06:00:00+0100"},
        {"08:00:00", Pattern::Custom, 32 | Timer::skipHolidaysBit, "2026-12-11T07:00:00", "2026-12-11T08:00:00+0100"},
        {"23:30:00", Pattern::Custom, 1, "2026-12-31T23:45:00", "2027-01-03T23:30:00+0100"},
        {"07:00:00", Pattern::Holidays, 0, "2026-12-11T06:00:00", "none"},
        {"07:00:00", Pattern::Custom, 0, "2026-12-11T06:00:00", "none"},
        {"07:00:00", Pattern::Custom, Timer::skipHolidaysBit, "2026-12-11T06:00:00", "none"},
        {"7:00", Pattern::Weekdays, 0, "2026-12-11T06:00:00", "none"},
        {"2020-01-01T10:00:00", Pattern::OneShot, 0, "2026-12-11T06:00:00", "2020-01-01T10:00:00+0100"},
        {"2024-02-30T10:00:00", Pattern::OneShot, 0, "2026-12-11T06:00:00", "2024-03-01T10:00:00+0100"},
        {"", Pattern::OneShot, 0, "2026-12-11T06:00:00", "none"},
        // Across a daylight-saving change the time of day stays the wall-clock time.
        {"07:00:00", Pattern::Custom, 1, "2026-03-28T12:00:00", "2026-03-29T07:00:00+0200"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(next(test.time, test.pattern, test.now, test.days), test.next) << test.time << " " << test.now;
    // The same timer and moment would give 07:00 that day if enabled; the disabled flag alone
    // makes it "none".
    EXPECT_EQ(next("07:00:00", Pattern::Weekdays, "2026-12-11T06:00:00", 0, false), "none");
}

// A time of day that the change skips or repeats still gives a trigger later than now, so a
// timer never fires twice in one step.
TEST_F(TimerTest, NextTriggerIsLaterThanNowAroundDaylightSavingChanges)
{
    // The first two moments lie just before the gap in which 02:30 does not exist on 29 March; the
    // last two lie around the hour that comes twice on 25 October.
    for (const char* now : {"2026-03-29T01:59:59", "2026-03-29T01:30:00", "2026-10-25T02:30:00", "2026-10-25T01:00:00"}) {
        // 127 sets all seven day bits, so no day is passed over because of its weekday.
        const auto daily = timer("02:30:00", Pattern::Custom, 127);
        std::time_t from = local(now);
        for (int step = 0; step < 3; ++step) {
            const std::time_t next = daily->nextTrigger(localTime(from));
            // Each answer becomes the next starting point, as when a timer fires and is planned
            // again. The assertion ends the test at the first failure, since later steps would
            // start from a wrong moment.
            ASSERT_GT(next, from) << now << " step " << step;
            from = next;
        }
    }
    const auto daily = timer("02:30:00", Pattern::Custom, 127);
    // 02:10 in the repeated hour, after the clocks went back: the conversion may put today's
    // 02:30 in the first pass of the hour, 40 minutes ago; the answer is a later 02:30.
    const std::time_t secondPass = local("2026-10-25T01:10:00") + 7200;
    // The text 02:10 would be ambiguous, so the moment is counted from 01:10+0200: two hours later
    // the clock has gone back once and shows 02:10+0100.
    const std::time_t afterSecondPass = daily->nextTrigger(localTime(secondPass));
    EXPECT_GT(afterSecondPass, secondPass);
    // Characters 10 to 18 are the time of day. The date and offset are left out because both the
    // second 02:30 of the 25th and the 02:30 of the 26th are acceptable.
    EXPECT_EQ(localText(afterSecondPass).substr(10, 9), "T02:30:00");
    // The repeated hour: fired at the first 02:30, the next is the following day's.
    std::tm firstHalfPast = localTime(local("2026-10-25T01:30:00") + 3600);
    // 01:30+0200 plus 3600 seconds is 02:30+0200, the first pass. The second 02:30, an hour later,
    // must not count as a new day's trigger.
    EXPECT_EQ(localText(daily->nextTrigger(firstHalfPast)), "2026-10-26T02:30:00+0100");
}

TEST_F(TimerTest, TimeTextsAreNormalisedOrRefused)
{
    // A trailing Z is dropped without shifting the hour, single digits are padded, and unknown
    // members such as "extra" are ignored. Repeated days count once: fr is 32 and mo is 2, which
    // makes 34. An empty day list with skipHolidays leaves just that bit, 128.
    const struct {
        const char* time;
        const char* text; // empty: refused
        Pattern pattern;
        uint32_t days;
    } accepted[] = {
        {R"("2024-05-01T10:00:00Z")", "2024-05-01T10:00:00", Pattern::OneShot, 0},
        {R"("2024-5-1T9:0:0")", "2024-05-01T09:00:00", Pattern::OneShot, 0},
        {R"("2024-02-30T10:00:00")", "2024-03-01T10:00:00", Pattern::OneShot, 0},
        {R"({"recurring":"weekdays","when":"7:30:00","extra":1})", "07:30:00", Pattern::Weekdays, 0},
        {R"({"recurring":"holidays","when":"07:30:00"})", "07:30:00", Pattern::Holidays, 0},
        {R"({"recurring":{"days":["fr","mo","mo"]},"when":"07:30:00"})", "07:30:00", Pattern::Custom, 34},
        {R"({"recurring":{"days":[],"skipHolidays":true},"when":"07:30:00"})", "07:30:00", Pattern::Custom, 128},
    };
    for (const auto& test : accepted) {
        std::string text;
        Pattern pattern = Pattern::Holidays;
        // No row expects 99, so a days output that parseTime leaves untouched is noticed.
        uint32_t days = 99;
        EXPECT_TRUE(Timer::parseTime(HL::parseJson(test.time), text, pattern, days, nullptr)) << test.time;
        EXPECT_EQ(text, test.text) << test.time;
        EXPECT_EQ(pattern, test.pattern) << test.time;
        EXPECT_EQ(days, test.days) << test.time;
    }
    // Day names must be lower-case strings in an array, skipHolidays must be a boolean, and the
    // time needs all three parts within range. One bad day refuses the whole text.
    for (const char* refused :
         {"null", "5", "[]", R"("yesterday")", R"({"recurring":"custom","when":"07:30:00"})",
          R"({"recurring":"","when":"07:30:00"})", R"({"recurring":{},"when":"07:30:00"})",
          R"({"recurring":{"days":"mo"},"when":"07:30:00"})", R"({"recurring":{"days":["mo",1]},"when":"07:30:00"})",
          R"({"recurring":{"days":["Mo"]},"when":"07:30:00"})",
          R"({"recurring":{"days":["mo"],"skipHolidays":1},"when":"07:30:00"})",
          R"({"recurring":{"a":1,"days":"x"},"when":"07:30:00"})", R"({"recurring":5,"when":"07:30:00"})",
          R"({"recurring":"weekdays"})", R"({"recurring":"weekdays","when":"07:30"})",
          R"({"recurring":"weekdays","when":"24:00:00"})", R"({"recurring":"weekdays","when":"07:30:60"})"}) {
        std::string text = "kept";
        Pattern pattern = Pattern::Holidays;
        uint32_t days = 99;
        EXPECT_FALSE(Timer::parseTime(HL::parseJson(refused), text, pattern, days, nullptr)) << refused;
        // A refusal must leave the caller's text as it was, so a failed edit cannot blank a time
        // already held.
        EXPECT_EQ(text, "kept") << refused;
    }
}

TEST_F(TimerTest, PatternTextsAndJson)
{
    EXPECT_EQ(Timer::patternFromName(""), Pattern::OneShot);
    // Names are matched by case, and a name that is not recognised gives Custom.
    EXPECT_EQ(Timer::patternFromName("Weekdays"), Pattern::Custom);
    // A custom pattern's name is its mask in decimal: Monday to Friday is 2+4+8+16+32 = 62, and
    // the holiday bit adds 128, giving 190.
    EXPECT_EQ(Timer::patternName(Pattern::Custom, 190), "190");
    EXPECT_EQ(Timer::patternName(Pattern::OneShot, 0), "");
    const Json::Value json = timer("07:00:00", Pattern::Custom, 62 | Timer::skipHolidaysBit, false)->toJson();
    EXPECT_EQ(json["time"], HL::parseJson(R"({"recurring":{"days":["mo","tu","we","th","fr"],"skipHolidays":true},
                                             "when":"07:00:00"})"));
    EXPECT_TRUE(json["prev"].isNull());
    EXPECT_TRUE(json["next"].isNull());
    EXPECT_EQ(json["action"], Json::Value(Json::objectValue));
    // Zero is a real moment here, the epoch, and is written as a text.
    EXPECT_EQ(HL::utcTimeJson(0), Json::Value("1970-01-01T00:00:00Z"));
}

} // namespace
