/*
 * Feeds text to two request decoders, one for frames from an app and one for messages from the
 * bus, and checks what each reads or why it refuses. The app decoder returns nullptr for an
 * accepted frame and the reason otherwise; the bus decoder returns an outcome and leaves the
 * reason and a log tag in its members. Each text gets a new parser, so no result can carry over.
 * The nesting tests run on a small stack, where unbounded recursion would overflow, and take the
 * deepest accepted request on through building and answering.
 */
#include <gtest/gtest.h>

#include <string>

#include "VESK/JsonText.h"
#include "message/LodestarParser.h"
#include "message/LodestarVeskParser.h"
#include "request/AnswerSink.h"
#include "request/Message.h"
#include "request/Response.h"
#include "tests/support/SmallStack.h"

namespace {

struct DroppedFrame {
    const char* frame;
    const char* reason;
};

const char* const validFrame =
    R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"app","data":{"cmd":"get"}}})";

TEST(LodestarParser, DropsEveryMalformedEnvelopeWithItsReason)
{
    // The table also fixes the order of the checks, because many frames have several faults and
    // only the first is reported. The frame with dst "other" lacks type, src and data as well, yet
    // the destination is the reason given. Moving a check in the parser therefore changes the
    // expected text here.
    const DroppedFrame cases[] = {
        {"{", "the message is not valid JSON."},
        {"[1]", "the message is not an object."},
        {R"({"msg":{}})", "protocol version is missing."},
        {R"({"ver":7,"msg":{}})", "protocol version is unsupported."},
        {R"({"ver":"amberquay","msg":{}})", "protocol version is unsupported."},
        {R"({"ver":"amberQuay"})", "msg is not an object."},
        {R"({"ver":"amberQuay","msg":[]})", "msg is not an object."},
        {R"({"ver":"amberQuay","msg":{"type":"request"}})", "msg.dst is missing."},
        {R"({"ver":"amberQuay","msg":{"dst":"other"}})", "destination is not tessarin."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin"}})", "msg.type is missing."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"notify"}})", "it's not a request."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"request"}})", "msg.src is missing."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"request","src":""}})", "msg.src is invalid."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"request","src":5}})", "msg.src is invalid."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"request","src":"app"}})", "msg.data is not an object."},
        {R"({"ver":"amberQuay","msg":{"dst":"tessarin","type":"request","src":"app","data":"x"}})",
         "msg.data is not an object."},
    };
    for (const DroppedFrame& test : cases) {
        LodestarParser parser;
        const char* reason = parser.parse(test.frame);
        // An accepted frame gives nullptr, which ends the test here; a wrong reason only records a
        // failure and the loop goes on.
        ASSERT_NE(reason, nullptr) << test.frame;
        EXPECT_STREQ(reason, test.reason) << test.frame;
    }
}

TEST(LodestarParser, KeepsSourceDataAndUser)
{
    LodestarParser parser;
    ASSERT_EQ(parser.parse(
                  R"({"ver":"amberQuay","extra":1,"msg":{"type":"request","dst":"tessarin","src":"app","user":{"n":1},"data":{"cmd":"get"}}})"),
              nullptr);
    EXPECT_EQ(parser.src, "app");
    EXPECT_EQ(parser.data["cmd"].asString(), "get");
    EXPECT_EQ(parser.user["n"].asInt(), 1);

    // A second parser shows that a missing user is no error and reads as null.
    LodestarParser withoutUser;
    ASSERT_EQ(withoutUser.parse(validFrame), nullptr);
    EXPECT_TRUE(withoutUser.user.isNull());
}

// The members are pasted before the closing brace, so they must start with a comma or be empty.
// All that precedes val in the checks is valid here, which lets a case vary src, uid or val alone.
std::string busRequest(const std::string& members)
{
    return R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":"pt:j1/mt:rsp/rt:app/rn:x/ad:1")" +
           members + "}";
}

struct DroppedBusMessage {
    std::string payload;
    const char* reason;
    const char* tag;
};

TEST(LodestarVeskParser, DropsEveryMalformedRequestWithItsReasonAndTag)
{
    // The prefix has 13 characters, so with 116 more the topic has 129, one above the longest that
    // is accepted.
    const std::string rsp = "pt:j1/mt:rsp/";
    // As with app frames, the first fault decides the reason. The tag changes with the stage:
    // faults in the envelope are tagged "Lodestar VESK", a val that is missing or not an object is
    // tagged "Message".
    const DroppedBusMessage cases[] = {
        {"not json", "the message is not valid JSON.", "Lodestar VESK"},
        {"3", "the message is not an object.", "Lodestar VESK"},
        {R"({"type":"cmd.ls7.request"})", "VESK version is missing.", "Lodestar VESK"},
        {R"({"ver":1,"type":"cmd.ls7.request"})", "VESK version is unsupported.", "Lodestar VESK"},
        {R"({"ver":"1"})", "type is missing.", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request"})", "val_t is missing.", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"str"})", "val_t is not \"object\".", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object"})", "resp_to is missing.", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":5})", "resp_to is not a string.",
         "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":""})", "resp_to is empty.",
         "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":")" + rsp + std::string(116, 'a') + "\"}",
         "resp_to is too long.", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":"pt:j1/mt:evt/x"})",
         "resp_to does not start with 'pt:j1/mt:rsp/'.", "Lodestar VESK"},
        {R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":"pt:j1/mt:rsp/a b"})",
         "resp_to is invalid.", "Lodestar VESK"},
        {busRequest(R"(,"src":"","val":{})"), "src is invalid.", "Lodestar VESK"},
        {busRequest(R"(,"src":3,"val":{})"), "src is invalid.", "Lodestar VESK"},
        {busRequest(R"(,"uid":12,"val":{})"), "uid is invalid.", "Lodestar VESK"},
        {busRequest(""), "val is not an object.", "Message"},
        {busRequest(R"(,"val":[])"), "val is not an object.", "Message"},
    };
    for (const DroppedBusMessage& test : cases) {
        LodestarVeskParser parser;
        EXPECT_EQ(parser.parse(test.payload), LodestarVeskParser::Outcome::dropped) << test.payload;
        EXPECT_STREQ(parser.reason, test.reason) << test.payload;
        EXPECT_STREQ(parser.logTag, test.tag) << test.payload;
    }
}

TEST(LodestarVeskParser, IgnoresOtherMessageTypesSilently)
{
    // A type other than the request type is no fault: the outcome is ignored, not dropped,
    // although val_t and resp_to are missing too.
    LodestarVeskParser parser;
    EXPECT_EQ(parser.parse(R"({"ver":"1","type":"cmd.log.get_level"})"), LodestarVeskParser::Outcome::ignored);
}

TEST(LodestarVeskParser, AcceptsAReplyTopicOf128CharactersAndDefaultsTheSource)
{
    // 13 characters of prefix and 115 more make exactly 128, the longest topic accepted; the drop
    // table holds the case of 129.
    const std::string topic = "pt:j1/mt:rsp/" + std::string(115, 'a');
    LodestarVeskParser parser;
    ASSERT_EQ(parser.parse(R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":")" + topic +
                           R"(","val":{"cmd":"get"}})"),
              LodestarVeskParser::Outcome::decoded);
    EXPECT_EQ(parser.respTo, topic);
    EXPECT_EQ(parser.src, "lodestar-vesk");
    EXPECT_EQ(parser.uid, "");
    EXPECT_EQ(parser.val["cmd"].asString(), "get");

    LodestarVeskParser named;
    ASSERT_EQ(named.parse(busRequest(R"(,"src":"cloud","uid":"u-1","val":{})")),
              LodestarVeskParser::Outcome::decoded);
    EXPECT_EQ(named.src, "cloud");
    EXPECT_EQ(named.uid, "u-1");
}

std::string appFrame(const std::string& data)
{
    return R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"app","data":)" + data + "}}";
}

// Wraps inner in depth objects, so nested(2) gives {"a":{"a":1}}. There is no white space, which
// lets the result be searched for in compactly written text.
std::string nested(int depth, const std::string& inner = "1")
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + inner + std::string(depth, '}');
}

// Counts the answers of requests built on the test thread.
struct CountingSink final : AnswerSink {
    void respond(Response&, const RequestMetadata&) override { ++answers; }
    int answers = 0;
};

// Frames that each ended the process on a server thread once: the reader recursed past the
// thread's stack. Each is refused as any unreadable text is, on a stack of the same size.
TEST(Decoders, RefuseDeepNestingOnAServerThreadStack)
{
    // Each opening {"a": is five characters, so cutting at 140 * 5 keeps the 140 openings and
    // drops the closing braces. The first two frames are unfinished as well as deep; the last is
    // balanced, so only its depth can have it refused.
    const std::string frames[] = {
        std::string(190, '['),
        nested(140, "").substr(0, 140 * 5),
        appFrame(R"({"cmd":"set","component":"device","id":1,"param":)" + std::string(190, '[') +
                 std::string(190, ']') + "}"),
    };
    runOnSmallStack([&] {
        for (const std::string& frame : frames) {
            LodestarParser app;
            EXPECT_STREQ(app.parse(frame), "the message is not valid JSON.") << frame.substr(0, 40);
            LodestarVeskParser bus;
            // The same text becomes the val of a bus message, which nests it one level deeper.
            EXPECT_EQ(bus.parse(busRequest(R"(,"val":)" + frame)), LodestarVeskParser::Outcome::dropped);
            EXPECT_STREQ(bus.reason, "the message is not valid JSON.");
        }
    });
}

// The deepest request that is read is also built, echoed and answered on such a stack.
TEST(Decoders, DeepestAcceptedRequestIsBuiltOnAServerThreadStack)
{
    // The envelope takes three levels: the frame, "msg" and "data".
    const std::string param = nested(kMaxJsonNesting - 3);
    runOnSmallStack([&] {
        LodestarParser parser;
        ASSERT_EQ(parser.parse(appFrame(R"({"cmd":"set","component":"device","param":)" + param + "}")), nullptr);
        // The request is given a pointer to the sink, so the sink is declared first and outlives
        // it.
        CountingSink sink;
        auto request = Message::build({"app", RequestMetadata::Websocket{1}}, parser.data, parser.user, &sink);
        ASSERT_TRUE(request->isValid());
        EXPECT_NE(request->text().find(param), std::string::npos);
        // The param is sent back as the result, so the answer is nested deeply too and is also
        // made on the small stack.
        request->respondSuccess(request->param());
        EXPECT_EQ(sink.answers, 1);
    });
}

// Bytes that are not UTF-8 would be rewritten by the writer (which also ate the character
// after them), so that the request kept, echoed and stored would differ: refused at the door.
TEST(Decoders, RefuseTextThatIsNotUtf8)
{
    // The byte C3 opens a two-byte sequence and must be followed by a byte from 80 to BF, which
    // "(" is not. FF, used for the bus below, occurs nowhere in UTF-8. Both are written in
    // ordinary literals, since a raw string would keep the escape as plain characters.
    const std::string badSource = "{\"ver\":\"amberQuay\",\"msg\":{\"type\":\"request\",\"dst\":\"tessarin\","
                                  "\"src\":\"app\xC3(\",\"data\":{\"cmd\":\"get\"}}}";
    LodestarParser app;
    EXPECT_STREQ(app.parse(badSource), "the message is not valid UTF-8.");
    LodestarVeskParser bus;
    EXPECT_EQ(bus.parse(busRequest(",\"val\":{\"cmd\":\"get\",\"client\":{\"name\":\"\xFFx\"}}")),
              LodestarVeskParser::Outcome::dropped);
    EXPECT_STREQ(bus.reason, "the message is not valid UTF-8.");
    // Escapes are JSON's own and stay allowed.
    LodestarParser escaped;
    // In the raw string the escape stays six ASCII characters, so the UTF-8 check sees nothing
    // unusual.
    EXPECT_EQ(escaped.parse(appFrame(R"({"cmd":"get","x":"K\u00fcche"})")), nullptr);
}

} // namespace
