#include "util/log.h"

#include <cstdio>

namespace HL {

namespace {

constexpr StringView logLevelNames[] = {"trace", "debug", "info", "warn", "error"};

} // namespace

LogLevel getLogLevel()
{
    return static_cast<LogLevel>(CurrentLogLevel.load(std::memory_order_relaxed));
}

void setLogLevel(LogLevel level)
{
    const LogLevel oldLevel = getLogLevel();
    detail::currentLogLevel.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
    announceLogLevel(oldLevel, level);
}

void announceLogLevel(LogLevel oldLevel, LogLevel newLevel)
{
    basic_buffer<1024> line;
    line.appendAll("LogLevel: setting loglevel '", toString(newLevel), "' (was '", toString(oldLevel), "')");
    writeToStdout(line.finishLine());
}

std::optional<LogLevel> parseLogLevel(TemporaryStringView text)
{
    for (std::size_t value = 0; value < std::size(logLevelNames); ++value) {
        if (logLevelNames[value] == text) return static_cast<LogLevel>(value);
    }
    return std::nullopt;
}

StringView toString(LogLevel level)
{
    const auto value = static_cast<std::size_t>(level);
    return value < std::size(logLevelNames) ? logLevelNames[value] : StringView();
}

namespace {

// A plain pointer stays usable until the thread's very end: a line logged by a destructor
// that runs after the thread's own objects are gone (a static one at exit) gets a buffer of
// its own again instead of a freed one.
thread_local LogLineBuffer* threadLineBuffer = nullptr;

struct LineBufferRelease {
    ~LineBufferRelease()
    {
        delete threadLineBuffer;
        threadLineBuffer = nullptr;
    }
};

} // namespace

LogLineBuffer& logLineBuffer()
{
    if (!threadLineBuffer) {
        thread_local LineBufferRelease release;
        threadLineBuffer = new LogLineBuffer;
    }
    threadLineBuffer->clear();
    return *threadLineBuffer;
}

void writeLogLine(LogLevel level, TemporaryStringView line)
{
    if (!isLogLevelEnabled(level)) return;
    writeToStdout(line);
}

void writeToStdout(TemporaryStringView line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace HL
