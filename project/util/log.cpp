#include "util/log.h"

#include "util/KeyedRows.h"
#include "util/LogTags.h"

#include <cstdio>

namespace HL {

namespace {

struct LevelName {
    LogLevel level;
    StringView name;
};

// Row i names level i; the names are those of the setting "loglevel".
constexpr LevelName logLevelNames[] = {
    {LogLevel::trace, "trace"}, {LogLevel::debug, "debug"}, {LogLevel::info, "info"},
    {LogLevel::warn, "warn"},   {LogLevel::error, "error"},
};
static_assert(rowsFollowKeys(logLevelNames, [](const LevelName& row) { return row.level; },
                             static_cast<std::size_t>(LogLevel::count)));

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The bytes of text's start that fill at most maxBytes, cut before the continuation bytes of
// the character the limit falls into (a character has at most three), so that a text in
// UTF-8 stays so.
std::size_t bytesKept(TemporaryStringView text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return text.size();
    std::size_t kept = maxBytes;
    for (int step = 0; step < 3 && kept > 0 && isContinuationByte(text[kept]); ++step) --kept;
    return kept;
}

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
    for (const LevelName& row : logLevelNames) {
        if (row.name == text) return row.level;
    }
    return std::nullopt;
}

StringView toString(LogLevel level)
{
    const auto value = static_cast<std::size_t>(level);
    return value < std::size(logLevelNames) ? logLevelNames[value].name : StringView();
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

bool dropMessage(TemporaryStringView tag, TemporaryStringView what, TemporaryStringView why)
{
    constexpr CStringLiteralView tagEnd = ": ", dropping = "dropping ", between = " - ";
    constexpr std::size_t lineBytes = LogLineBuffer::capacity() - 1; // the last byte takes the newline
    const std::size_t rest = tag.size() + tagEnd.size() + dropping.size() + between.size() + why.size();
    const std::size_t room = rest < lineBytes ? lineBytes - rest : 0;
    log(LogLevel::error, tag, dropping, what.prefix(bytesKept(what, room)), between, why);
    return false;
}

} // namespace HL
