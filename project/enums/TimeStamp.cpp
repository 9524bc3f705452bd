/*
 * Turns a count of seconds into text and refreshes that count from the clock. The text is tried as
 * local time, then as UTC, then as the bare number, each attempt writing the caller's buffer from
 * its start when the one before gave length zero.
 */
#include "enums/TimeStamp.h"

#include "util/Time.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

std::size_t formatLocal(time_t time, char (&text)[64])
{
    thread_local HL::LocalTimeText local("%Y-%m-%d %H:%M:%S %z");
    const std::string_view written = local.of(time);
    // No terminating null is added here, so the text ends where the returned length says.
    written.copy(text, written.size());
    return written.size();
}

std::size_t formatUtc(time_t time, char (&text)[64])
{
    struct tm broken {};
    if (!gmtime_r(&time, &broken)) return 0;
    return strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &broken);
}

} // namespace

std::optional<std::string_view> TimeStamp::text(TimeStamp stamp, char (&buffer)[64])
{
    if (!stamp.isSet()) return std::nullopt;
    const auto time = static_cast<time_t>(stamp.seconds);
    std::size_t length = formatLocal(time, buffer);
    if (length == 0) length = formatUtc(time, buffer);
    if (length == 0) {
        const int printed = snprintf(buffer, sizeof buffer, "%" PRId64, stamp.seconds);
        length = printed > 0 ? static_cast<std::size_t>(printed) : 0;
    }
    // The view points into the caller's buffer and is good only as long as that buffer is.
    return std::string_view(buffer, length);
}

void TimeStamp::format(TimeStamp stamp, Json::Value& out)
{
    char buffer[64];
    if (const std::optional<std::string_view> written = text(stamp, buffer))
        out = Json::Value(written->data(), written->data() + written->size());
}

bool TimeStamp::setToNow()
{
    const time_t now = time(nullptr);
    // A failed clock read keeps the old second and counts as no change.
    if (now == static_cast<time_t>(-1)) return false;
    const bool changed = seconds != static_cast<int64_t>(now);
    seconds = now;
    return changed;
}
