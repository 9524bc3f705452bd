#include "util/log.h"

#include "util/Format.h"
#include "util/KeyedRows.h"
#include "util/LogTags.h"

#include <bit>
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

bool isQuoteMark(unsigned char byte, const QuoteMarks* marks)
{
    return marks && (byte == static_cast<unsigned char>(marks->quoteChar) ||
                     byte == static_cast<unsigned char>(marks->escapeChar));
}

// A byte that stands for itself: printable ASCII, and no quote mark of a quoted text.
bool isPlain(unsigned char byte, const QuoteMarks* marks)
{
    return byte >= 0x20 && byte < 0x7F && !isQuoteMark(byte, marks);
}

// Plain bytes are looked for a machine word at a time. Each test below works on every byte of
// the word on its own: no sum carries into the next byte, so the result marks exactly the
// bytes that fail, with their high bit.
using Word = std::size_t;
constexpr Word everyByte(unsigned char byte) { return ~Word{0} / 0xFF * byte; }
constexpr Word highBits = everyByte(0x80), lowBits = everyByte(0x7F);

// The bytes equal to byte.
Word bytesEqualTo(Word word, unsigned char byte)
{
    const Word difference = word ^ everyByte(byte);
    return ~(((difference & lowBits) + lowBits) | difference) & highBits;
}

// The bytes that are not printable ASCII: below 0x20 (their low seven bits plus 0x60 stay
// below 0x80), 0x7F (its low seven bits plus 1 reach 0x80) and from 0x80 on.
Word bytesNotPrintable(Word word)
{
    const Word low = word & lowBits;
    return (word | ~(low + everyByte(0x60)) | (low + everyByte(0x01))) & highBits;
}

// The index in memory of the first byte that a non-zero result of the tests above marks.
std::size_t firstMarkedByte(Word marked)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(marked)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(marked)) / 8;
}

// The position of the first byte from `from` on that is not plain, or text's end: whole words
// are judged by bytesNotPlain, the bytes after the last whole word one by one.
template <typename BytesNotPlain>
std::size_t nextMarked(TemporaryStringView text, std::size_t from, const QuoteMarks* marks,
                       const BytesNotPlain& bytesNotPlain)
{
    std::size_t at = from;
    for (; text.size() - at >= sizeof(Word); at += sizeof(Word)) {
        Word word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (const Word notPlain = bytesNotPlain(word)) return at + firstMarkedByte(notPlain);
    }
    while (at < text.size() && isPlain(static_cast<unsigned char>(text[at]), marks)) ++at;
    return at;
}

// The position of the first byte from `from` on that is not plain, or text's end. A quoted
// text has a loop of its own, so that a text without quotes never asks for its marks.
std::size_t nextNotPlain(TemporaryStringView text, std::size_t from, const QuoteMarks* marks)
{
    if (!marks) return nextMarked(text, from, marks, bytesNotPrintable);
    const auto quoteChar = static_cast<unsigned char>(marks->quoteChar);
    const auto escapeChar = static_cast<unsigned char>(marks->escapeChar);
    return nextMarked(text, from, marks, [quoteChar, escapeChar](Word word) {
        return bytesNotPrintable(word) | bytesEqualTo(word, quoteChar) | bytesEqualTo(word, escapeChar);
    });
}

// U+0080 to U+009F, which a terminal may take as commands.
bool startsWithC1Control(TemporaryStringView text)
{
    return static_cast<unsigned char>(text[0]) == 0xC2 && utf8CharacterLength(text) == 2 &&
           static_cast<unsigned char>(text[1]) < 0xA0;
}

// A well-formed UTF-8 character of two bytes or more that stands for itself (no C1 control,
// and no quote mark as its lead byte); its length, or 0 when text does not start with one.
std::size_t copiedCharacterLength(TemporaryStringView text, const QuoteMarks* marks)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80 || isQuoteMark(lead, marks) || startsWithC1Control(text)) return 0;
    return utf8CharacterLength(text);
}

// The end of the run from `from` on that is copied as it is: plain bytes and well-formed
// characters that stand for themselves.
std::size_t copiedRunEnd(TemporaryStringView text, std::size_t from, const QuoteMarks* marks)
{
    std::size_t at = nextNotPlain(text, from, marks);
    while (at < text.size()) {
        const std::size_t length = copiedCharacterLength(text.substr(at), marks);
        if (length == 0) break;
        at = nextNotPlain(text, at + length, marks);
    }
    return at;
}

// Where a copied run that must end by `limit` may be cut: at the start of the character that
// holds the byte at limit. Inside the run, only a character's following bytes are 10xxxxxx.
std::size_t characterStartAtOrBefore(TemporaryStringView text, std::size_t limit)
{
    while ((static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return limit;
}

// One character that is not copied, as the log writes it.
struct Spelled {
    char bytes[6];
    std::size_t size; // of bytes
    std::size_t read;
};

constexpr char hexDigits[] = "0123456789abcdef";

Spelled hexEscape(unsigned char byte)
{
    return {{'\\', 'x', hexDigits[byte >> 4], hexDigits[byte & 0xF]}, 4, 1};
}

// The character that text starts with, which copiedRunEnd stopped at.
Spelled spell(TemporaryStringView text, const QuoteMarks* marks)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (isQuoteMark(byte, marks)) return {{marks->escapeChar, text[0]}, 2, 1};
    if (byte == '\n') return {{'\\', 'n'}, 2, 1};
    if (byte == '\r') return {{'\\', 'r'}, 2, 1};
    if (byte == '\t') return {{'\\', 't'}, 2, 1};
    if (startsWithC1Control(text)) {
        const auto second = static_cast<unsigned char>(text[1]);
        return {{'\\', 'u', '0', '0', hexDigits[second >> 4], hexDigits[second & 0xF]}, 6, 2};
    }
    return hexEscape(byte);
}

// Escapes as much of text's start as fits in out; with out.data null, only counts.
EscapedText escapeWith(Span out, TemporaryStringView text, const QuoteMarks* marks)
{
    EscapedText done{0, 0};
    while (done.read < text.size()) {
        const std::size_t run = copiedRunEnd(text, done.read, marks);
        if (run > done.read) {
            const std::size_t room = out.size - done.written;
            const std::size_t end = run - done.read <= room ? run : characterStartAtOrBefore(text, done.read + room);
            const std::size_t taken = end - done.read;
            if (out.data) std::memcpy(out.data + done.written, text.data() + done.read, taken);
            done.read += taken;
            done.written += taken;
            if (done.read < run) break;
            continue;
        }
        const Spelled spelled = spell(text.substr(done.read), marks);
        if (spelled.size > out.size - done.written) break;
        if (out.data) std::memcpy(out.data + done.written, spelled.bytes, spelled.size);
        done.read += spelled.read;
        done.written += spelled.size;
    }
    return done;
}

// All of text escaped into out: the count of bytes written, or nothing when it does not fit.
std::optional<std::size_t> escapeWhole(Span out, TemporaryStringView text, const QuoteMarks* marks)
{
    const EscapedText escaped = escapeWith(out, text, marks);
    if (escaped.read < text.size()) return std::nullopt;
    return escaped.written;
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

namespace {
thread_local int quietScopes = 0;
} // namespace

QuietLines::QuietLines(bool quiet) : quiet_(quiet)
{
    if (quiet_) ++quietScopes;
}

QuietLines::~QuietLines()
{
    if (quiet_) --quietScopes;
}

void writeLogLine(LogLevel level, TemporaryStringView line)
{
    if (!isLogLevelEnabled(level) || quietScopes > 0) return;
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
    return buffer_.appendFormed([text](Span area) { return escapeWhole(area, text, nullptr); });
}

bool LogLine::append(const quote& q)
{
    return buffer_.appendFormed([&q](Span area) {
        const QuoteMarks marks{q.quoteChar, q.escapeChar};
        return quoteInto(area, q, [&](Span inside) { return escapeWhole(inside, q.text, &marks); });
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
