/*
 * Checks the JSON that responses produce for their two kinds of origin. For a WebSocket origin the
 * tests compare the envelope or the data tree with literal text; for a bus origin they parse the
 * text and look at its members. The last test rebuilds the bus form from the parsed text and the
 * data tree and demands the same bytes, so the text writer and the tree cannot drift apart.
 */
#include <gtest/gtest.h>

#include "util/Json.h"
#include "request/Response.h"

namespace {

const RequestMetadata websocketOrigin{"app", RequestMetadata::Websocket{1}};
const RequestMetadata busOrigin{"cloud", RequestMetadata::Vesk{"req-7", "pt:j1/mt:rsp/rt:app/rn:cloud/ad:1"}};

TEST(Response, EnvelopesOfTheThreeKinds)
{
    EXPECT_EQ(Response::successData(websocketOrigin, 9, Json::Value()).envelopeText(),
              R"({"msg":{"data":{"errors":null,"param":null,"requestId":9,"success":true},"dst":"app",)"
              R"("type":"response"},"ver":"amberQuay"})");
    Json::Value param(Json::objectValue);
    param["done"] = 50;
    // Success has three values: true, false, and null for progress, which is how a receiver tells
    // a step from the final response.
    EXPECT_EQ(HL::toJsonText(Response::progressData(websocketOrigin, Json::Value(), param).data()),
              R"({"errors":null,"param":{"done":50},"requestId":null,"success":null})");
    EXPECT_EQ(HL::toJsonText(Response::errorData(websocketOrigin, "r1", "device not found", Json::Value()).data()),
              R"({"errors":[{"code":null,"msg":"device not found"}],"param":null,"requestId":"r1","success":false})");
    // An empty message stays an empty string, while a missing code, as in the case above, is
    // written as null.
    EXPECT_EQ(HL::toJsonText(Response::errorData(websocketOrigin, 1, "", 17).data()),
              R"({"errors":[{"code":17,"msg":""}],"param":null,"requestId":1,"success":false})");
}

TEST(Response, BusFormAnswersTheRequestUid)
{
    const Json::Value param(true); // lent to the response, so it outlives it
    Response response = Response::successData(busOrigin, 4, param);
    Json::Value bus;
    ASSERT_TRUE(HL::parseJson(response.toVeskText(), bus));
    EXPECT_EQ(bus["type"], "evt.ls7.response");
    EXPECT_EQ(bus["ver"], "1");
    EXPECT_EQ(bus["serv"], "tessarin");
    EXPECT_EQ(bus["val_t"], "object");
    EXPECT_EQ(bus["corid"], "req-7");
    EXPECT_EQ(bus["props"], Json::Value(Json::objectValue));
    EXPECT_EQ(bus["tags"], Json::Value(Json::arrayValue));
    EXPECT_FALSE(bus.isMember("src"));
    // A UUID in text form has 32 hex digits and 4 dashes. The uid and the time are not known
    // beforehand, so only the length and the presence are checked.
    EXPECT_EQ(bus["uid"].asString().size(), 36u);
    EXPECT_FALSE(bus["ctime"].asString().empty());
    EXPECT_EQ(HL::toJsonText(bus["val"]), R"({"errors":null,"param":true,"requestId":4,"success":true})");
    // The data is only lent to the bus text.
    EXPECT_EQ(response.data()["param"], true);
}

// The bus text as it was written before: the data tree lent into the bus form's "val".
TEST(Response, BusTextIsTheTextOfTheBusFormTree)
{
    Json::Value param(Json::objectValue);
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break the c of "che" would join \xbc.
    param["name"] = "K\xc3\xbc" "che \"1\"";
    param["list"].append(1.5);
    // Three ways to the text: a data tree, a param already written as JSON behind successHead, and
    // an error. The tab and the quotes need escaping.
    const std::string texts[] = {Response::successData(busOrigin, "r\t1", param).toVeskText(),
                                 Response::successText(busOrigin, 2, std::string(Response::successHead) + HL::toJsonText(param)).toVeskText(),
                                 Response::errorData(busOrigin, Json::Value(), "no \"such\" room", 3).toVeskText()};
    // Same order as texts. The second entry comes from successData(), so the ready-made text must
    // match what the tree would give.
    const Json::Value datas[] = {Response::successData(busOrigin, "r\t1", param).data(),
                                 Response::successData(busOrigin, 2, param).data(),
                                 Response::errorData(busOrigin, Json::Value(), "no \"such\" room", 3).data()};
    for (int i = 0; i < 3; ++i) {
        Json::Value bus;
        ASSERT_TRUE(HL::parseJson(texts[i], bus)) << texts[i];
        Json::Value old(Json::objectValue);
        // Taken over from the parsed text because uid and ctime cannot be predicted; the
        // comparison therefore rests on val, the member order and the formatting.
        for (const char* name : {"ver", "serv", "type", "val_t", "props", "tags", "uid", "ctime", "corid"})
            old[name] = bus[name];
        old["val"] = datas[i];
        EXPECT_EQ(texts[i], HL::toJsonText(old));
    }
}

} // namespace
