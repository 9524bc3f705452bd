// The alarm service's remote commands as the fire alarm reads them: what is a command, and
// the time-out it carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FireAlarm/RemoteCommand.h"
#include "VESK/Message.h"

namespace {

using FireAlarm::RemoteCommand;

// Time-outs are compared in nanoseconds, so the 7 in a payload is expected back as 7'000'000'000.
constexpr int64_t second = 1'000'000'000;

// Takes the payload along both paths that fromMessage needs: parsed into a message, and again as
// the raw text. An empty optional means the payload was refused as a command.
std::optional<RemoteCommand> read(const std::string& payload)
{
    const VeskMessage message = VeskMessage::parse(payload);
    return RemoteCommand::fromMessage(message, payload);
}

// Splices val in as raw JSON without quoting or escaping, so the caller passes complete JSON: an
// object text, or a string with its own quotes. The type and val_t defaults form a pair that is
// accepted together; a test that changes one usually has to change the other.
std::string activation(const std::string& val, const std::string& type = "cmd.alarm.remote_activation",
                       const std::string& valueType = "object")
{
    return R"({"serv":"alarm_service","type":")" + type + R"(","val_t":")" + valueType + R"(","val":)" + val +
           R"(,"props":{},"tags":[],"ver":"1","src":"as"})";
}

TEST(RemoteCommand, ReadsAValidCommand)
{
    // The ASSERT_TRUE after each read has to come before the fields are used, because
    // dereferencing an empty optional is undefined.
    const std::optional<RemoteCommand> command =
        read(activation(R"({"event":"fire_escalated","status":"deactiv","origin_site_id":"S1","origin_site_name":"North","timeout":7})"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->originSiteId, "S1");
    EXPECT_EQ(command->originSiteName, "North");
    EXPECT_EQ(command->timeout, 7 * second);
    EXPECT_EQ(command->command, RemoteCommand::Command::remoteActivation);
    EXPECT_EQ(command->status, RemoteCommand::Status::deactiv);

    // The siren command travels as a str_map, not as an object. It also leaves out the site name,
    // which yields an empty text rather than a refusal.
    const std::optional<RemoteCommand> sirens = read(activation(
        R"({"event":"fire_escalated","status":"activ","origin_site_id":"S2"})", "cmd.alarm.trigger_sirens", "str_map"));
    ASSERT_TRUE(sirens);
    EXPECT_EQ(sirens->command, RemoteCommand::Command::triggerSirens);
    EXPECT_EQ(sirens->status, RemoteCommand::Status::activ);
    EXPECT_EQ(sirens->originSiteName, "");
}

// Numbers the JSON reader hands over whole, huge or with a fraction are held to 0 .. 900 s
// before they become nanoseconds, so none overflows.
TEST(RemoteCommand, TimeoutIsHeldToItsRange)
{
    // Two rules share this table. A number is clamped, so 901 gives 900 s and -5 gives 0, while a
    // fraction survives: 2.5 becomes 2'500'000'000. Anything that is not a number, even the text
    // "300", falls back to 120 s, and the command itself still counts.
    const struct {
        const char* timeout;
        int64_t expected;
    } cases[] = {
        {"1000", 900 * second},       {"-5", 0},
        {"2.5", 2'500'000'000},       {"900.0", 900 * second},
        {"0", 0},                     {"1", second},
        {"900", 900 * second},        {"901", 900 * second},
        {"1e300", 900 * second},      {"-1e300", 0},
        {"18446744073709551615", 900 * second},
        {"-9223372036854775808", 0},  {"\"300\"", 120 * second},
        {"true", 120 * second},       {"null", 120 * second},
        {"[5]", 120 * second},        {"{}", 120 * second},
    };
    // The time-out goes in unquoted, so each row reaches the reader as its own JSON type.
    for (const auto& row : cases) {
        const std::optional<RemoteCommand> command = read(activation(
            std::string(R"({"event":"fire_escalated","status":"activ","origin_site_id":"S","timeout":)") + row.timeout + "}"));
        ASSERT_TRUE(command) << row.timeout;
        EXPECT_EQ(command->timeout, row.expected) << row.timeout;
    }
    // A missing time-out gets the same 120 s as an unusable one.
    const std::optional<RemoteCommand> absent = read(activation(R"({"event":"fire_escalated","status":"activ","origin_site_id":"S"})"));
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->timeout, 120 * second);
    // Every member of a string map is a text.
    const std::optional<RemoteCommand> text = read(activation(
        R"({"event":"fire_escalated","status":"activ","origin_site_id":"S","timeout":"5"})", "cmd.alarm.remote_activation", "str_map"));
    ASSERT_TRUE(text);
    // The text "5" is not converted to 5 s, so a string map ends up with the fallback.
    EXPECT_EQ(text->timeout, 120 * second);
}

TEST(RemoteCommand, RefusesWhatIsNoCommand)
{
    // The same value is accepted in the time-out test above. Each row departs from an accepted
    // command in one respect, so a refusal points to that one check.
    const std::string valid = R"({"event":"fire_escalated","status":"activ","origin_site_id":"S"})";
    const struct {
        std::string payload;
        const char* why;
    } cases[] = {
        {activation(valid, "cmd.alarm.other"), "another type"},
        {activation(valid, "cmd.alarm.remote_activation", "string"), "another val_t"},
        {activation(valid, "cmd.alarm.trigger_sirens", "object"), "trigger_sirens as an object"},
        {activation(R"("x")"), "val is no object"},
        {activation(R"({"event":"fire","status":"activ","origin_site_id":"S"})"), "another event"},
        {activation(R"({"event":"fire_escalated","status":"canceled_by_user","origin_site_id":"S"})"), "another status"},
        {activation(R"({"event":"fire_escalated","status":"Activ","origin_site_id":"S"})"), "status in other case"},
        {activation(R"({"event":"fire_escalated","status":"activ","origin_site_id":""})"), "empty origin"},
        {activation(R"({"event":"fire_escalated","status":"activ","origin_site_id":5})"), "origin no text"},
        {activation(R"({"event":"fire_escalated","status":"activ"})"), "no origin"},
    };
    for (const auto& row : cases) EXPECT_FALSE(read(row.payload)) << row.why;
    // The value is read from the payload itself.
    const VeskMessage message = VeskMessage::parse(activation(valid));
    // The message here is parsed from a good command, so only the second argument can cause the
    // refusal.
    EXPECT_FALSE(RemoteCommand::fromMessage(message, "not json"));
    // This text is valid JSON, but its val is null instead of an object.
    EXPECT_FALSE(RemoteCommand::fromMessage(message, R"({"val":null})"));
}

} // namespace
