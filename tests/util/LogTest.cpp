#include "util/log.h"

#include <gtest/gtest.h>

using namespace HL;

namespace {

class Log : public ::testing::Test {
protected:
    // Every test starts at the process's initial threshold and leaves it there.
    void SetUp() override { detail::currentLogLevel = static_cast<std::uint8_t>(LogLevel::debug); }
    void TearDown() override { detail::currentLogLevel = static_cast<std::uint8_t>(LogLevel::debug); }

    template <typename Action>
    static std::string output(Action action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(Log, ThresholdDecidesWhichLinesAreWritten)
{
    struct Case {
        LogLevel threshold;
        const char* expected;
    } cases[] = {
        {LogLevel::trace, "T: d\nT: i\nT: w\nT: e\n"},
        {LogLevel::debug, "T: d\nT: i\nT: w\nT: e\n"},
        {LogLevel::info, "T: i\nT: w\nT: e\n"},
        {LogLevel::error, "T: e\n"},
    };
    for (const Case& c : cases) {
        detail::currentLogLevel = static_cast<std::uint8_t>(c.threshold);
        EXPECT_EQ(output([] {
                      log(LogLevel::debug, "T", "d");
                      log(LogLevel::info, "T", "i");
                      log(LogLevel::warn, "T", "w");
                      log(LogLevel::error, "T", "e");
                  }),
                  c.expected);
    }
}

TEST_F(Log, LineFormat)
{
    EXPECT_EQ(output([] { log(LogLevel::info, "RetryService", "giving up retrying device ", 42ll); }),
              "RetryService: giving up retrying device 42\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag"); }), "Tag: \n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", 0.1, ' ', true, ' ', quote{"a\"b"}); }),
              "Tag: 0.10000000000000001 1 \"a\\\"b\"\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", "first", static_cast<const char*>(nullptr), "never"); }),
              "Tag: first\n");
    EXPECT_EQ(output([] { log(LogLevel::info, "Tag", "two\nlines"); }), "Tag: two\nlines\n");
}

TEST_F(Log, OverlongLineEndsBeforeThePartThatDoesNotFit)
{
    const std::string tag = "Tag";
    const std::string filler(65535 - 5 - 10, 'x'); // leaves exactly 10 bytes free
    const std::string line = output([&] { log(LogLevel::info, tag, filler, "0123456789", "more"); });
    EXPECT_EQ(line.size(), 65536u);
    EXPECT_EQ(line.substr(line.size() - 11), "0123456789\n");

    const std::string cut = output([&] { log(LogLevel::info, tag, filler, "01234567890", "x"); });
    EXPECT_EQ(cut, tag + ": " + filler + "\n");

    EXPECT_EQ(output([] { log(LogLevel::info, std::string(65536, 't'), "part"); }), "\n");
}

TEST_F(Log, SetLogLevelAnnouncesEveryChange)
{
    EXPECT_EQ(output([] { setLogLevel(LogLevel::info); }), "LogLevel: setting loglevel 'info' (was 'debug')\n");
    EXPECT_EQ(getLogLevel(), LogLevel::info);
    // Announced whatever the threshold, and also when nothing changes.
    EXPECT_EQ(output([] { setLogLevel(LogLevel::error); }), "LogLevel: setting loglevel 'error' (was 'info')\n");
    EXPECT_EQ(output([] { setLogLevel(LogLevel::error); }), "LogLevel: setting loglevel 'error' (was 'error')\n");
    EXPECT_EQ(output([] { announceLogLevel(LogLevel::warn, static_cast<LogLevel>(9)); }),
              "LogLevel: setting loglevel '' (was 'warn')\n");
}

TEST_F(Log, ParseLogLevelAcceptsOnlyTheExactNames)
{
    struct Case {
        const char* text;
        std::optional<LogLevel> level;
    } cases[] = {
        {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
        {"warn", LogLevel::warn},   {"error", LogLevel::error}, {"Warn", std::nullopt},
        {"warning", std::nullopt},  {"warn ", std::nullopt},    {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLogLevel(c.text), c.level) << c.text;
}
