#include "util/log.h"

#include "util/Format.h"
#include "util/KeyedRows.h"
#include "util/LogTags.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// The characters that a quoted text puts the escape character before.
struct QuoteMarks {
    char quoteChar;
    char escapeChar;
};

// A byte that stands for itself: printable ASCII, and no quote mark of a quoted text.
bool isPlain(unsigned char byte, const QuoteMarks* marks)
{
    if (byte < 0x20 || byte >= 0x7F) return false;
    return !marks || (byte != static_cast<unsigned char>(marks->quoteChar) &&
                      byte != static_cast<unsigned char>(marks->escapeChar));
}

// One character that is not plain, as the log writes it.
struct Spelled {
    char bytes[6];
    std::size_t size; // of bytes, or of the character itself when it is copied
    std::size_t read;
    bool copied; // well-formed UTF-8 that stands for itself
};

constexpr char hexDigits[] = "0123456789abcdef";

Spelled hexEscape(unsigned char byte)
{
    return {{'\\', 'x', hexDigits[byte >> 4], hexDigits[byte & 0xF]}, 4, 1, false};
}

// The character that text starts with, which is not plain.
Spelled spell(TemporaryStringView text, const QuoteMarks* marks)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (marks && (text[0] == marks->quoteChar || text[0] == marks->escapeChar))
        return {{marks->escapeChar, text[0]}, 2, 1, false};
    if (byte == '\n') return {{'\\', 'n'}, 2, 1, false};
    if (byte == '\r') return {{'\\', 'r'}, 2, 1, false};
    if (byte == '\t') return {{'\\', 't'}, 2, 1, false};
    if (byte < 0x80) return hexEscape(byte);
    const std::size_t length = utf8CharacterLength(text);
    if (length == 0) return hexEscape(byte);
    const auto second = static_cast<unsigned char>(text[1]);
    if (byte == 0xC2 && second < 0xA0) // U+0080 to U+009F
        return {{'\\', 'u', '0', '0', hexDigits[second >> 4], hexDigits[second & 0xF]}, 6, 2, false};
    return {{}, length, length, true};
}

// Escapes as much of text's start as fits in out; with out.data null, only counts.
EscapedText escapeWith(Span out, TemporaryStringView text, const QuoteMarks* marks)
{
    EscapedText done{0, 0};
    while (done.read < text.size()) {
        std::size_t run = done.read;
        while (run < text.size() && isPlain(static_cast<unsigned char>(text[run]), marks)) ++run;
        if (run > done.read) {
            // Plain bytes may be cut anywhere.
            const std::size_t taken = std::min(run - done.read, out.size - done.written);
            if (out.data) std::memcpy(out.data + done.written, text.data() + done.read, taken);
            done.read += taken;
            done.written += taken;
            if (done.read < run) break;
            continue;
        }
        const Spelled spelled = spell(text.substr(done.read), marks);
        if (spelled.size > out.size - done.written) break;
        if (out.data)
            std::memcpy(out.data + done.written, spelled.copied ? text.data() + done.read : spelled.bytes,
                        spelled.size);
        done.read += spelled.read;
        done.written += spelled.size;
    }
    return done;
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

EscapedText escapeInto(Span out, TemporaryStringView text)
{
    return escapeWith(out, text, nullptr);
}

std::size_t escapedSize(TemporaryStringView text)
{
    return escapeWith({nullptr, SIZE_MAX}, text, nullptr).written;
}

bool LogLine::append(TemporaryStringView text)
{
    return buffer_.appendFormed([text](Span area) -> std::optional<std::size_t> {
        const EscapedText escaped = escapeWith(area, text, nullptr);
        if (escaped.read < text.size()) return std::nullopt;
        return escaped.written;
    });
}

bool LogLine::append(const quote& q)
{
    return buffer_.appendFormed([&q](Span area) -> std::optional<std::size_t> {
        // The quotes take a byte each; the text what is between them.
        if (area.size < 2) return std::nullopt;
        const QuoteMarks marks{q.quoteChar, q.escapeChar};
        const EscapedText escaped = escapeWith({area.data + 1, area.size - 2}, q.text, &marks);
        if (escaped.read < q.text.size()) return std::nullopt;
        area.data[0] = q.quoteChar;
        area.data[escaped.written + 1] = q.quoteChar;
        return escaped.written + 2;
    });
}

void LogLine::appendLeaving(TemporaryStringView text, std::size_t keepFreeBytes)
{
    buffer_.appendFormed([&](Span area) -> std::optional<std::size_t> {
        if (area.size <= keepFreeBytes) return 0;
        return escapeWith({area.data, area.size - keepFreeBytes}, text, nullptr).written;
    });
}

bool dropMessage(TemporaryStringView tag, TemporaryStringView what, TemporaryStringView why)
{
    if (!isLogLevelEnabled(LogLevel::error)) return false;
    constexpr CStringLiteralView tagEnd = ": ", dropping = "dropping ", between = " - ";
    // What was received is cut to what leaves room for the reason, so the reason always ends the line.
    LogLineBuffer& buffer = logLineBuffer();
    LogLine line(buffer);
    if (buffer.append(tag) && buffer.append(tagEnd) && line.append(dropping)) {
        line.appendLeaving(what, between.size() + escapedSize(why));
        line.appendAll(between, why);
    }
    writeLogLine(LogLevel::error, buffer.finishLine());
    return false;
}

} // namespace HL
