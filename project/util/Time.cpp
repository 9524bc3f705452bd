/*
 * Reads the monotonic clock for nanosecond and millisecond callers, works out how much of a
 * time-out is left, and keeps the formatted text of a local time. The clock readers share
 * readMonotonic but report failure differently: nanotimeFailed, 0 for MilliClock and -1 for
 * TimeoutClock. LocalTimeText checks twice before formatting: first the second and zone, then the
 * broken-down fields.
 */
#include "util/MilliClock.h"
#include "util/Time.h"
#include "util/TimeoutClock.h"

#include <ctime>

namespace HL {

namespace {

// The offset is compared too, since the same clock time occurs twice when summer time ends.
bool sameFields(const std::tm& a, const std::tm& b)
{
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_gmtoff == b.tm_gmtoff;
}

bool readMonotonic(timespec& now) { return clock_gettime(CLOCK_MONOTONIC, &now) == 0; }

std::int64_t toMilliseconds(const timespec& now)
{
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::int64_t nanotime()
{
    timespec now;
    if (!readMonotonic(now)) return nanotimeFailed;
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) * 1000000000;
    // Compares with the room left below the maximum, so the sum itself cannot overflow.
    if (INT64_MAX - seconds < now.tv_nsec) return nanotimeFailed;
    return seconds + now.tv_nsec;
}

std::time_t currentTime() { return std::time(nullptr); }

std::string_view LocalTimeText::of(const std::tm& local)
{
    // The text may now be replaced by one of other fields, so the remembered second no longer
    // vouches for it.
    timeKnown_ = false;
    return write(local);
}

std::string_view LocalTimeText::write(const std::tm& local)
{
    if (known_ && sameFields(local, last_)) return text_;
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, pattern_, &local);
    // strftime gives 0 when the text does not fit; nothing is then kept and the next call formats
    // again.
    known_ = length > 0;
    if (!known_) return {};
    text_.assign(text, length);
    last_ = local;
    return text_;
}

LocalTimeText::Zone LocalTimeText::Zone::current()
{
    Zone zone;
    zone.offset = ::timezone;
    zone.daylight = ::daylight;
    zone.names[0] = ::tzname[0];
    zone.names[1] = ::tzname[1];
    return zone;
}

std::string_view LocalTimeText::of(std::time_t time)
{
    if (timeKnown_ && time == lastTime_ && Zone::current() == lastZone_) return text_;
    // Cleared before the steps that can fail, so an early return leaves no second marked as known.
    timeKnown_ = false;
    std::tm local{};
    if (!localtime_r(&time, &local)) return {};
    const std::string_view written = write(local);
    // localtime_r reads the zone first when nothing did before.
    lastZone_ = Zone::current();
    timeKnown_ = !written.empty();
    lastTime_ = time;
    return written;
}

std::int64_t MilliClock::now()
{
    // Zeroed first, so a failed read gives 0.
    timespec now{};
    readMonotonic(now);
    return toMilliseconds(now);
}

std::int64_t TimeoutClock::now()
{
    timespec now;
    return readMonotonic(now) ? toMilliseconds(now) : -1;
}

std::int64_t TimeoutClock::elapsed() const
{
    if (start_ < 0) return -1;
    const std::int64_t current = source_();
    return current < 0 ? -1 : current - start_;
}

std::int64_t TimeoutClock::remaining() const
{
    const std::int64_t spent = elapsed();
    // An unreadable clock has to be caught here: subtracting -1 from a time-out of 500 would leave
    // 501 instead of 0.
    if (spent < 0) return 0;
    return timeout_ > spent ? timeout_ - spent : 0;
}

} // namespace HL
