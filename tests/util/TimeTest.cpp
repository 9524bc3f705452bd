/*
 * Exercises the clocks, the timeout, the random source and the cached local time text. The clock
 * tests order their readings so that a delay between two of them cannot turn a right result into a
 * failure, wherever the check allows it. The text tests compare LocalTimeText with a fresh
 * strftime result after each call, and reuse one object throughout, because what it keeps from
 * earlier calls is what could go wrong.
 */
#include "util/MilliClock.h"
#include "util/Random.h"
#include "util/Time.h"
#include "util/TimeoutClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>

using namespace HL;

namespace {

// Waits until the monotonic millisecond clock has moved on by at least ms.
void passMilliseconds(std::int64_t ms)
{
    // The end is fixed once and the clock is asked again after each sleep, so callers can count on
    // the clock's own reading having advanced by ms.
    const std::int64_t until = MilliClock::now() + ms;
    while (MilliClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(Clocks, NanotimeAndMillisecondsAgree)
{
    // Read before the other clocks: a later reading can only be equal or greater, while the
    // reverse order could fail at a millisecond boundary.
    const std::int64_t ms = MilliClock::now();
    const std::int64_t ns = nanotime();
    EXPECT_NE(ns, nanotimeFailed);
    EXPECT_GE(ns / 1000000, ms);
    EXPECT_GE(TimeoutClock::now(), ms);
    EXPECT_GT(currentTime(), 1700000000);
}

TEST(Clocks, MilliClockMarkMovesAlone)
{
    MilliClock clock;
    passMilliseconds(3);
    clock.mark();
    // Read before elapsed(), so a pause between the two readings only widens the gap that the next
    // check needs.
    const std::int64_t sinceMark = clock.sinceMark();
    EXPECT_LT(sinceMark, clock.elapsed());
    EXPECT_GE(clock.elapsed(), 3);

    passMilliseconds(20);
    // At least 23 ms by now, from both waits, which leaves room for the few that may pass between
    // restart and the next reading.
    const std::int64_t before = clock.elapsed();
    clock.restart();
    EXPECT_LT(clock.elapsed(), before);
    // Both stamps are now the same: the time since the mark, read last, is not shorter.
    const std::int64_t elapsed = clock.elapsed();
    EXPECT_GE(clock.sinceMark(), elapsed);
}

TEST(Clocks, TimeoutNeverGoesNegative)
{
    const TimeoutClock longOne(120000);
    EXPECT_GT(longOne.remaining(), 0);
    EXPECT_LE(longOne.remaining(), 120000);
    EXPECT_FALSE(longOne.expired());

    const TimeoutClock shortOne(1);
    // Two milliseconds against a timeout of one: plain subtraction would give -1 or less, so this
    // shows the stop at 0.
    passMilliseconds(2);
    EXPECT_EQ(shortOne.remaining(), 0);
    EXPECT_TRUE(shortOne.expired());

    // A clock without a timeout reports -1 as elapsed, to tell it from one just started, and
    // counts as expired.
    const TimeoutClock notStarted;
    EXPECT_EQ(notStarted.elapsed(), -1);
    EXPECT_EQ(notStarted.remaining(), 0);
    EXPECT_TRUE(notStarted.expired());
}

TEST(Random, UniformStaysInTheClosedRange)
{
    Random& random = Random::instance();
    EXPECT_EQ(&random, &Random::instance());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(random.uniform(5, 5), 5);
    std::set<std::int64_t> seen;
    // With even odds, 200 draws miss one of the two values with a chance of 2 to the power of
    // -199. The set comparison also rules out values outside the range.
    for (int i = 0; i < 200; ++i) seen.insert(random.uniform(0, 1));
    EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1}));
    for (int i = 0; i < 200; ++i) {
        // The full range has 2 to the power of 64 values, a count that does not fit in 64 bits.
        // Any result is valid, so the call only has to return.
        const std::int64_t wide = random.uniform(INT64_MIN, INT64_MAX);
        (void)wide;
        // Bounds in the wrong order mean the same closed range.
        const std::int64_t swapped = random.uniform(10, -10);
        EXPECT_GE(swapped, -10);
        EXPECT_LE(swapped, 10);
    }
}

TEST(Random, Uuid4Shape)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = uuid4();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t p = 0; p < id.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(id[p], '-') << id;
            } else {
                EXPECT_TRUE((id[p] >= '0' && id[p] <= '9') || (id[p] >= 'a' && id[p] <= 'f')) << id;
            }
        }
        // The third group starts at 8 + 1 + 4 + 1 = 14 with the version digit. The fourth starts
        // at 19, where the variant bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Each text is strftime's of the fields asked for, also when only the second or the offset
// differs from the time before, and when the same time comes twice.
TEST(LocalTimeText, EveryTextIsStrftimes)
{
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    // The offset is in seconds east of UTC and is what %z prints.
    const auto at = [](int year, int month, int day, int hour, int minute, int second, long offset) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_gmtoff = offset;
        return fields;
    };
    // After the repeated first entry, each time differs from the one before in a single field,
    // until the last changes them all. A field left over from the previous text therefore shows
    // up. The offset -34200 must print as -0930.
    const std::tm times[] = {
        at(2026, 12, 13, 6, 30, 0, 3600),  at(2026, 12, 13, 6, 30, 0, 3600),  at(2026, 12, 13, 6, 30, 1, 3600),
        at(2026, 12, 13, 6, 30, 1, 7200),  at(2026, 12, 13, 6, 31, 1, 7200),  at(2026, 12, 13, 7, 31, 1, 7200),
        at(2026, 12, 14, 7, 31, 1, 7200),  at(2026, 11, 14, 7, 31, 1, 7200),  at(2027, 11, 14, 7, 31, 1, 7200),
        at(2027, 11, 14, 7, 31, 1, -34200), at(1970, 1, 1, 0, 0, 0, 0),
    };
    for (const char* pattern : {"%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%d %H:%M:%S %z"}) {
        // One object serves all the times, since a new one for each would never meet its own
        // earlier text.
        LocalTimeText text(pattern);
        for (const std::tm& fields : times) {
            char expected[64];
            const std::size_t length = std::strftime(expected, sizeof expected, pattern, &fields);
            EXPECT_EQ(text.of(fields), std::string_view(expected, length)) << pattern;
        }
    }
}

// The text of a time is strftime's of its local fields, also when the same second comes
// again after another one, and when the overload of fields was used in between.
TEST(LocalTimeText, TextOfATimeIsStrftimesOfItsLocalFields)
{
    const auto expected = [](std::time_t time) {
        std::tm fields{};
        char text[64];
        if (!localtime_r(&time, &fields)) return std::string();
        return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &fields));
    };
    const std::time_t now = std::time(nullptr);
    // Covers a direct repeat, the next second, a jump back to 0, and a day 180 days ahead, which
    // may have another offset under daylight saving.
    const std::time_t times[] = {now, now, now + 1, now, 0, 0, now + 86400 * 180, now + 86400 * 180, now};
    LocalTimeText text("%Y-%m-%dT%H:%M:%S%z");
    for (const std::time_t time : times) {
        EXPECT_EQ(text.of(time), expected(time)) << time;
        std::tm other{};
        other.tm_year = 99;
        EXPECT_FALSE(text.of(other).empty());
        EXPECT_EQ(text.of(time), expected(time)) << time;
    }
    // A zone that tzset reads shows at once, also within the same second.
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    // The sign in a TZ text is reversed: XYZ-2 is two hours ahead of UTC and prints +0200. The
    // last zone has daylight time from the last Sunday in March to the last Sunday in October.
    for (const char* zone : {"XYZ-2", "XYZ+3", "XYZ-5:30", "UTC0", "XYZ-2XYS,M3.5.0,M10.5.0/3"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(text.of(now), expected(now)) << zone;
        EXPECT_EQ(text.of(now), expected(now)) << zone;
    }
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to "".
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
