/*
 * Checks that a JSON command is either parsed into its fields or dropped with one log line, and
 * that later refusals of a parsed command are worded exactly. Parsing returns an empty optional on
 * failure, and the reason appears only in the log, so the tests capture output and compare it
 * whole. VeskCommandCheck then takes a parsed command and a source name; its failing calls write a
 * line and return false, so a handler can return their result directly.
 */
#include "vesk/VeskCommand.h"

#include "util/log.h"

#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

namespace {

TEST(VeskCommandParse, AcceptsACompleteCommandAndCopiesItsKeys)
{
    const auto command = VeskCommand::parse(
        R"({"serv":"thermostat","type":"cmd.setpoint.set","val_t":"str_map","val":{"temp":"21"},"props":[1],)"
        R"("tags":"t","uid":"u1","resp_to":"pt:j1/mt:rsp/rt:app/rn:x/ad:1","src":"app","ver":"1","corid":5})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->serv, "thermostat");
    EXPECT_EQ(command->type, "cmd.setpoint.set");
    EXPECT_EQ(command->val_t, "str_map");
    EXPECT_EQ(command->val["temp"].asString(), "21");
    // props and tags are kept as JSON values, so one may be an array and the other a string.
    EXPECT_TRUE(command->props.isArray());
    EXPECT_TRUE(command->tags.isString());
    EXPECT_EQ(command->uid, "u1");
    EXPECT_EQ(command->resp_to, "pt:j1/mt:rsp/rt:app/rn:x/ad:1");
    EXPECT_EQ(command->src, "app");
    EXPECT_TRUE(command->hasVersion);
    EXPECT_TRUE(command->hasReplyTopic());
    // The correlation id for a reply is the command's uid; the corid 5 in the payload plays no
    // part.
    EXPECT_EQ(VeskCommand::replyCorid(&*command).asString(), "u1");
}

TEST(VeskCommandParse, OptionalKeysMayBeAbsent)
{
    // A null or empty resp_to counts as absent and not as an error. Each text is inserted before
    // the closing brace.
    for (const char* extra : {"", R"(,"resp_to":null)", R"(,"resp_to":"")", R"(,"src":"")"}) {
        const auto command = VeskCommand::parse(std::string(R"({"serv":"s","type":"t","val_t":"null")") + extra + "}");
        ASSERT_TRUE(command) << extra;
        EXPECT_FALSE(command->hasVersion);
        EXPECT_TRUE(command->resp_to.empty());
        EXPECT_FALSE(command->hasReplyTopic());
        EXPECT_TRUE(command->val.isNull());
        EXPECT_EQ(VeskCommand::replyCorid(&*command).asString(), "");
    }
    // A null pointer is allowed and gives the same empty id as a command without a uid.
    EXPECT_EQ(VeskCommand::replyCorid(nullptr).asString(), "");
}

TEST(VeskCommandParse, RefusesWithTheFirstFailedCheck)
{
    // The prefix has 13 characters, so this topic has 128, the longest accepted. The table adds
    // one more "a" to get the refused 129.
    const std::string longTopic = "pt:j1/mt:rsp/" + std::string(115, 'a');
    struct Case {
        std::string payload;
        const char* reason;
    };
    // Apart from the first two, the rows go through the keys one at a time. The version must be
    // the string "1", so the number 1 is refused. A payload without both serv and type reports
    // serv. Unlike resp_to, val_t may not be null. A reply topic with a space or the MQTT wildcard
    // # is refused even when its prefix is right.
    const Case cases[] = {
        {"nope", "the message is not valid JSON."},
        {"[1]", "the message is not an object."},
        {R"({"ver":"2","serv":"s","type":"t","val_t":"v"})", "VESK version is unsupported."},
        {R"({"ver":1,"serv":"s","type":"t","val_t":"v"})", "VESK version is unsupported."},
        {R"({"val_t":"v"})", "serv is missing."},
        {R"({"serv":5,"type":"t","val_t":"v"})", "serv is not a string."},
        {R"({"serv":"","type":"t","val_t":"v"})", "serv is empty."},
        {R"({"serv":"s","val_t":"v"})", "type is missing."},
        {R"({"serv":"s","type":[],"val_t":"v"})", "type is not a string."},
        {R"({"serv":"s","type":"","val_t":"v"})", "type is empty."},
        {R"({"serv":"s","type":"t","uid":5,"val_t":"v"})", "uid is invalid."},
        {R"({"serv":"s","type":"t","resp_to":5,"val_t":"v"})", "resp_to is not a string."},
        {R"({"serv":"s","type":"t","resp_to":")" + longTopic + R"(a","val_t":"v"})", "resp_to is too long."},
        {R"({"serv":"s","type":"t","resp_to":"pt:j1/mt:evt/x","val_t":"v"})",
         "resp_to does not start with 'pt:j1/mt:rsp/'."},
        {R"({"serv":"s","type":"t","resp_to":"pt:j1/mt:rsp/a b","val_t":"v"})", "resp_to is invalid."},
        {R"({"serv":"s","type":"t","resp_to":"pt:j1/mt:rsp/#","val_t":"v"})", "resp_to is invalid."},
        {R"({"serv":"s","type":"t"})", "val_t is missing."},
        {R"({"serv":"s","type":"t","val_t":null})", "val_t is not a string."},
        {R"({"serv":"s","type":"t","val_t":""})", "val_t is empty."},
        {R"({"serv":"s","type":"t","val_t":"v","src":1})", "src is not a string"},
    };
    for (const Case& c : cases) {
        std::optional<VeskCommand> command;
        const std::string log = captured([&] { command = VeskCommand::parse(c.payload); });
        EXPECT_FALSE(command) << c.payload;
        // Comparing the whole output also shows that checking ends at the first failure, with a
        // single line.
        EXPECT_EQ(log, "VESK command: dropping " + c.payload + " - " + c.reason + "\n");
    }
    // A payload larger than a log line is cut, so that the reason still ends the line.
    const std::string huge = "{" + std::string(70000, 'x');
    const std::string hugeLog = captured([&] { EXPECT_FALSE(VeskCommand::parse(huge)); });
    EXPECT_TRUE(hugeLog.starts_with("VESK command: dropping {xxx")) << hugeLog.substr(0, 80);
    EXPECT_TRUE(hugeLog.ends_with("x - the message is not valid JSON.\n")) << hugeLog.substr(hugeLog.size() - 80);
    const auto longest = VeskCommand::parse(R"({"serv":"s","type":"t","resp_to":")" + longTopic + R"(","val_t":"v"})");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->resp_to.size(), 128u);
}

TEST(VeskCommandCheck, WritesTheRefusalLines)
{
    // The val_t holds a quotation mark, so the expected lines show that logged values are escaped
    // again.
    const auto command = VeskCommand::parse(R"({"serv":"s","type":"cmd.x","val_t":"st\"r","val":{"a":[1]}})");
    ASSERT_TRUE(command);
    const VeskCommandCheck check("Source", *command);
    struct Case {
        // A std::function lets each row hold a different call. The lambdas refer to check and
        // command, which must outlive the table.
        std::function<bool()> call;
        const char* line;
    };
    // The wording depends on the method: the require calls and rejectValue write "Got cmd.x", the
    // fail calls "Got command cmd.x". The text given to fail and failField is appended as it
    // stands, while the field value is quoted and its backslash doubled.
    const Case cases[] = {
        {[&] { return check.requireValType("null"); },
         R"(Source: Got cmd.x with val_t="st\"r", but val_t="null" is required.)"},
        {[&] { return check.requireField("serv", "gw", "gateway"); },
         R"(Source: Got cmd.x with serv="gw", but serv="gateway" is required for this command)"},
        {[&] { return check.failField("device_id", "a\\b", ", but x"); }, R"(Source: Got command cmd.x with device_id="a\\b", but x)"},
        {[&] { return check.fail(", but y"); }, "Source: Got command cmd.x, but y"},
        {[&] { return check.failValue("val_t", command->val_t); },
         R"(Source: Got command cmd.x with val_t="st\"r", but val={"a":[1]})"},
        {[&] { return check.rejectValue(); }, R"(Source: Got cmd.x with val_t="st\"r", but val={"a":[1]})"},
    };
    for (const Case& c : cases) {
        // Starts as true so that the false checked below can only come from the call.
        bool result = true;
        EXPECT_EQ(captured([&] { result = c.call(); }), std::string(c.line) + "\n");
        EXPECT_FALSE(result);
    }
    // A requirement that is met returns true and logs nothing.
    EXPECT_EQ(captured([&] { EXPECT_TRUE(check.requireField("serv", "s", "s")); }), "");
    // The command has its own requireValType, which needs no source name; the value is compared
    // unescaped.
    EXPECT_EQ(captured([&] { EXPECT_TRUE(command->requireValType("st\"r")); }), "");
}

} // namespace
