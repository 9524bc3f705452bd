#pragma once

#include "util/Buffer.h"
#include "util/StringView.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Drops the line when its level is below the threshold or the calling thread is kept quiet
// (QuietLines), else writes it.
void writeLogLine(LogLevel level, TemporaryStringView line);

// While one that is asked to be quiet lives, its thread's log lines are dropped: the lines of a
// try made again and again, whose caller says at a pace of its own how it goes.
class QuietLines {
public:
    explicit QuietLines(bool quiet);
    ~QuietLines();
    QuietLines(const QuietLines&) = delete;
    QuietLines& operator=(const QuietLines&) = delete;

private:
    bool quiet_;
};
// One fwrite and one fflush, so that lines of different threads never mix.
void writeToStdout(TemporaryStringView line);

using LogLineBuffer = basic_buffer<65536>;

// The buffer a log line is built in, emptied: one of the calling thread's own, on the heap,
// so that a line takes none of the small stacks of the server's threads. Appending a part
// never logs, so one line is built at a time on each thread.
LogLineBuffer& logLineBuffer();

// How a log line shows text, which may come from outside (a received frame, a topic, a
// name): so that a line stays one line and carries no terminal command, every control
// character is escaped: "\n", "\r", "\t", "\xNN" (two lower-case hex digits) for the other
// bytes below 0x20 and for 0x7F, and "\u0080" to "\u009f" for the C1 controls. A byte that is
// not part of a well-formed UTF-8 character is written as "\xNN" too, so the line stays
// UTF-8. Everything else, well-formed UTF-8 included, stays as it is; so does the backslash
// itself: an escape reads the same as its text sent literally, but neither breaks the line.
// An escape is at most 4 times as long as what it stands for.
struct EscapedText {
    std::size_t read;    // bytes of the text written
    std::size_t written; // bytes their escaped form took
};
// Writes the escaped form of text's start into out: as many whole characters as fit, never
// a part of an escape or of a UTF-8 character. Allocates nothing.
EscapedText escapeInto(Span out, TemporaryStringView text);
// The size of text's whole escaped form.
std::size_t escapedSize(TemporaryStringView text);

// The code's own line break inside a log line, which a text part cannot carry.
struct LogLineBreak {};
inline constexpr LogLineBreak logLineBreak{};

// Appends the parts of a log line to its buffer: texts escaped (escapeInto), numbers as the
// buffer writes them. Each part is appended whole or refused, as the buffer's own appends.
class LogLine {
public:
    explicit LogLine(LogLineBuffer& buffer) : buffer_(buffer) {}

    bool append(TemporaryStringView text);
    bool append(std::string_view text) { return append(TemporaryStringView(text)); }
    bool append(const std::string& text) { return append(TemporaryStringView(text)); }
    bool append(const char* text) { return text && append(TemporaryStringView(text)); }
    bool append(char c) { return append(TemporaryStringView(&c, 1)); }
    // In its quotes, with the escape character before each quote and escape character, and
    // control characters escaped as a text is.
    bool append(const quote& q);
    bool append(LogLineBreak) { return buffer_.append('\n'); }
    bool append(int value) { return buffer_.append(value); }
    bool append(unsigned int value) { return buffer_.append(value); }
    bool append(long value) { return buffer_.append(value); }
    bool append(unsigned long value) { return buffer_.append(value); }
    bool append(long long value) { return buffer_.append(value); }
    bool append(unsigned long long value) { return buffer_.append(value); }
    bool append(double value) { return buffer_.append(value); }
    bool append(bool value) { return buffer_.append(value); }

    // As much of text's start as leaves keepFreeBytes of the buffer free; never refused.
    void appendLeaving(TemporaryStringView text, std::size_t keepFreeBytes);

    // Appends the parts in order and stops at the first one refused; true when all fit.
    template <typename... Parts>
    bool appendAll(const Parts&... parts)
    {
        return (append(parts) && ...);
    }

private:
    LogLineBuffer& buffer_;
};

// Builds "source: parts...\n" and writes it. The first part that does not fit (or a null
// C text) ends the line; the newline is always written.
template <typename... Parts>
[[gnu::noinline]] void formatLogLine(LogLevel level, TemporaryStringView source, const Parts&... parts)
{
    LogLineBuffer& line = logLineBuffer();
    if (line.append(source) && line.append(':') && line.append(' ')) LogLine(line).appendAll(parts...);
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
