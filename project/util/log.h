#pragma once

#include "util/Buffer.h"
#include "util/StringView.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace HL {

// count is no level: it is the number of levels.
enum class LogLevel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4, count = 5 };

namespace detail {
// Written on the main thread, read by every thread that logs: an atomic byte, so a
// racing reader sees the old or the new threshold and nothing torn.
inline std::atomic<std::uint8_t> currentLogLevel{static_cast<std::uint8_t>(LogLevel::debug)};
} // namespace detail

// The process-wide threshold: a line is written when its level is at least this.
// Read-only here; setLogLevel changes it.
inline const std::atomic<std::uint8_t>& CurrentLogLevel = detail::currentLogLevel;

inline bool isLogLevelEnabled(LogLevel level)
{
    return static_cast<std::uint8_t>(level) >= CurrentLogLevel.load(std::memory_order_relaxed);
}

LogLevel getLogLevel();
// Sets the threshold and announces the change, also when the level stays the same.
void setLogLevel(LogLevel level);
// Writes "LogLevel: setting loglevel 'new' (was 'old')" whatever the threshold.
void announceLogLevel(LogLevel oldLevel, LogLevel newLevel);
// One of the five names, exactly as written; anything else is no level.
std::optional<LogLevel> parseLogLevel(TemporaryStringView text);
// The level's name; the empty text for a value that has none.
StringView toString(LogLevel level);

// Drops the line when its level is below the threshold, else writes it.
void writeLogLine(LogLevel level, TemporaryStringView line);
// One fwrite and one fflush, so that lines of different threads never mix.
void writeToStdout(TemporaryStringView line);

using LogLineBuffer = basic_buffer<65536>;

// The buffer a log line is built in, emptied: one of the calling thread's own, on the heap,
// so that a line takes none of the small stacks of the server's threads. Appending a part
// never logs, so one line is built at a time on each thread.
LogLineBuffer& logLineBuffer();

// Builds "source: parts...\n" and writes it. The first part that does not fit (or a null
// C text) ends the line; the newline is always written.
template <typename... Parts>
[[gnu::noinline]] void formatLogLine(LogLevel level, TemporaryStringView source, const Parts&... parts)
{
    LogLineBuffer& line = logLineBuffer();
    if (line.append(source) && line.append(':') && line.append(' ')) line.appendAll(parts...);
    writeLogLine(level, line.finishLine());
}

// The log call of every subsystem. A suppressed call converts none of its parts.
template <typename... Parts>
inline void log(LogLevel level, TemporaryStringView source, const Parts&... parts)
{
    if (!isLogLevelEnabled(level)) return;
    formatLogLine(level, source, parts...);
}

} // namespace HL
