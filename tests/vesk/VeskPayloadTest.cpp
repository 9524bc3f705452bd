/*
 * Checks which JSON texts VeskPayload accepts as a command, what a refusal does to the request it
 * came with, and which keys completion adds. The validation tests run each text through the local
 * validate() with a new message and a new payload, so an answer or a parsed member cannot carry
 * over from one text to the next. Completion is tested directly on a JSON value and needs no
 * message.
 */
#include "vesk/VeskPayload.h"

#include "request/Message.h"
#include "util/Json.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<Message> veskRequest()
{
    return Message::build({"app", RequestMetadata::Websocket{0}}, HL::parseJson(R"({"cmd":"vesk","component":"device"})"),
                          Json::Value(), nullptr);
}

// The parsed text is stored in the payload before validation, because the context and the call
// both refer to it there. The message may be null.
bool validate(const char* json, Message* message, VeskPayload& payload)
{
    payload.value = HL::parseJson(json);
    VeskPayload::Impl context{payload, "param", message};
    return VeskPayload::validate(context, payload.value);
}

TEST(VeskPayload, AcceptsTheSixMembers)
{
    const char* accepted[] = {
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":null})",
        R"({"serv":"sv","type":"cmd.x","val_t":"int","val":"any","props":null,"tags":null})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"props":{},"tags":[]})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"props":{"a":"b"},"tags":["t"]})",
    };
    for (const char* json : accepted) {
        auto message = veskRequest();
        VeskPayload payload;
        EXPECT_TRUE(validate(json, message.get(), payload)) << json;
        EXPECT_FALSE(message->isAnswered());
        EXPECT_EQ(payload.serv, "sv");
        EXPECT_EQ(payload.type, "cmd.x");
        // The pointer is set even where "val" is a JSON null: the member has to be present, but
        // its value may be null.
        ASSERT_NE(payload.val, nullptr);
    }
}

TEST(VeskPayload, RefusesAtTheFirstFaultAndAnswersOnce)
{
    // Most entries spoil one member of a valid text. One letter is too short for "serv" and
    // "type", while "sv" passes. Keys such as "uid", "ver" and "src" are refused when the app
    // sends them.
    const char* refused[] = {
        "[]",
        "{}",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt"})",
        R"({"serv":"","type":"cmd.x","val_t":"vt","val":1})",
        R"({"serv":"s","type":"cmd.x","val_t":"vt","val":1})",
        R"({"serv":5,"type":"cmd.x","val_t":"vt","val":1})",
        R"({"serv":"sv","type":"c","val_t":"vt","val":1})",
        R"({"serv":"sv","type":"cmd.x","val_t":[],"val":1})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"props":[]})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"props":{"a":1}})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"tags":{}})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"tags":["a",2]})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"uid":"u"})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"ver":"1"})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"src":"me"})",
        R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"resp_to":"x"})",
    };
    for (const char* json : refused) {
        auto message = veskRequest();
        VeskPayload payload;
        EXPECT_FALSE(validate(json, message.get(), payload)) << json;
        EXPECT_TRUE(message->isAnswered()) << json;
        // Without a message there is nobody to answer, yet the verdict has to be the same.
        VeskPayload alone;
        EXPECT_FALSE(validate(json, nullptr, alone)) << json;
    }
}

TEST(VeskPayload, CompletionAddsTheDaemonsKeysOnly)
{
    Json::Value payload = HL::parseJson(R"({"serv":"sv","type":"cmd.x","val_t":"vt","val":1,"tags":[]})");
    VeskPayload::complete(payload);
    const std::string firstUid = payload["uid"].asString();
    EXPECT_EQ(payload["ver"].asString(), "1");
    EXPECT_TRUE(payload["props"].isNull());
    EXPECT_TRUE(payload["tags"].isArray());
    // The length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(firstUid.size(), 36u);
    EXPECT_FALSE(payload["ctime"].asString().empty());
    EXPECT_FALSE(payload.isMember("src"));
    EXPECT_FALSE(payload.isMember("corid"));
    // The five given keys plus "uid", "ver", "ctime" and "props". The "tags" already there are
    // kept.
    EXPECT_EQ(payload.getMemberNames().size(), 9u);
    // A second completion replaces the uid, so a payload that is sent again gets a new one.
    VeskPayload::complete(payload);
    EXPECT_NE(payload["uid"].asString(), firstUid);
}

} // namespace
