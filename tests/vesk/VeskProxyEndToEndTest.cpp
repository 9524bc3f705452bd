// The app's raw bus traffic through the real daemon: the app proxy publishes completed
// payloads, answers its refusals over the WebSocket and forwards adapter events.
#include "harness/Harness.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using Json = nlohmann::json;

// Holds the four members that a sender supplies itself. Both the accepted requests and most of the
// refused ones use it, so a refusal there stems from rn, addr or an extra parameter and not from
// the payload.
const Json validPayload = {{"serv", "zwave-ad"}, {"type", "cmd.network.get_all_nodes"}, {"val_t", "null"}, {"val", nullptr}};

class VeskAppProxyTest : public DaemonFixture {
protected:
    // The order matters: the daemon must run before its command to the zw adapter can appear on
    // the bus, and the app connects after that command was seen. The first test publishes to the
    // same topic, so the startup command must already be counted when that test takes its mark. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1"));
        ASSERT_TRUE(app.connect());
    }

    // Sends one edit of a hub object and returns the data part of the reply, or nullopt if none
    // came. hubObject becomes the id that picks the target: "adapter" leads to an rt:ad topic,
    // "app" to an rt:app topic.
    std::optional<Json> edit(const char* hubObject, const Json& param)
    {
        Json data = {{"cmd", "edit"}, {"component", "hub"}, {"id", hubObject}, {"param", param}};
        const auto response = app.request(data);
        if (!response)
            return std::nullopt;
        // The reply is const, so operator[] cannot create a missing member; msg must be there, and
        // data within it.
        return (*response)["msg"]["data"]; // {"success", "param", "errors", "requestId"}
    }

    // As a member of the derived fixture, the client is destroyed before whatever DaemonFixture
    // holds.
    AppClient app;
};

TEST_F(VeskAppProxyTest, PublishesTheCompletedPayload)
{
    // Taken before the request, because the command may reach the bus before the response reaches
    // the app; a later mark could skip it.
    size_t from = bus.count();
    // No addr is given, yet the topic awaited below ends in ad:1, so "1" is the default address.
    auto response = edit("adapter", {{"rn", "zw"}, {"payload", validPayload}});
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["success"], true) << response->dump();
    auto published = bus.waitFor(
        [](const MqttMessage& m) { return m.topic == "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1" && m.payload.find("get_all_nodes") != std::string::npos; },
        kWait, from);
    ASSERT_TRUE(published);
    const Json message = Json::parse(published->payload);
    EXPECT_EQ(message["ver"], "1");
    EXPECT_EQ(message["uid"].get<std::string>().size(), 36u);
    EXPECT_FALSE(message["ctime"].get<std::string>().empty());
    EXPECT_TRUE(message["props"].is_null());
    EXPECT_TRUE(message["tags"].is_null());
    EXPECT_FALSE(message.contains("src"));
    // The four members sent plus ver, uid, ctime, props and tags make nine, so one more member
    // added by the proxy would fail here.
    EXPECT_EQ(message.size(), 9u);

    // A new mark keeps the first command out of the second search. This time the explicit addr "2"
    // replaces the default and has to show up in the topic.
    from = bus.count();
    response = edit("app", {{"rn", "other-app"}, {"addr", "2"}, {"payload", validPayload}});
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["success"], true);
    EXPECT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:app/rn:other-app/ad:2", kWait, from));
}

TEST_F(VeskAppProxyTest, RefusalsAreAnsweredWithTheirTexts)
{
    const std::string longRn(17, 'r');
    struct Case {
        Json param;
        const char* error;
    };
    // Entries with two faults pin the order of the checks. With rn "z" and addr 1 the wrong type
    // of addr is reported before the short rn, and an unexpected payload member comes before a
    // serv of the wrong type. "TESSARIN" shows that the reserved name is compared without regard
    // to case.
    const Case cases[] = {
        {"text", "param must be an object"},
        {{{"rn", "z"}, {"payload", validPayload}}, "param.rn is too short"},
        {{{"rn", longRn}, {"payload", validPayload}}, "param.rn is too long"},
        {{{"rn", "TESSARIN"}, {"payload", validPayload}}, "param.rn may not be 'tessarin'"},
        {{{"rn", "a/b"}, {"payload", validPayload}}, "param.rn contains invalid characters"},
        {{{"rn", 5}, {"payload", validPayload}}, "param.rn must be a string"},
        {{{"rn", "zw"}, {"addr", ""}, {"payload", validPayload}}, "param.addr may not be empty"},
        {{{"rn", "zw"}, {"addr", "12345678901"}, {"payload", validPayload}}, "param.addr is too long"},
        {{{"rn", "zw"}, {"addr", 1}, {"payload", validPayload}}, "param.addr must be a string"},
        {{{"rn", "z"}, {"addr", 1}, {"payload", validPayload}}, "param.addr must be a string"},
        {{{"rn", "zw"}, {"foo", 1}, {"payload", validPayload}}, "unexpected parameter param['foo']"},
        {{{"rn", "zw"}}, "param.payload is required"},
        {{{"payload", validPayload}}, "param.rn is required"},
        {{{"rn", "zw"}, {"payload", {{"serv", "x"}}}}, "param.payload.serv is too short"},
        {{{"rn", "zw"}, {"payload", Json::object()}}, "param.payload.serv is required"},
        {{{"rn", "zw"}, {"payload", {{"serv", "zw"}, {"type", "cmd.x"}, {"val_t", "null"}}}}, "param.payload.val is required"},
        {{{"rn", "zw"}, {"payload", {{"a", 1}, {"serv", 5}}}}, "unexpected member param.payload['a']"},
        {{{"rn", "zw"}, {"payload", {{"serv", 5}, {"val_t", 5}}}}, "param.payload.serv must be a string"},
        {{{"rn", "zw"}, {"payload", {{"serv", "zw"}, {"type", "cmd.x"}, {"val_t", "null"}, {"val", 1}, {"props", {{"a", 1}}}}}},
         "all props in param.payload.props must be strings"},
        {{{"rn", "zw"}, {"payload", {{"serv", "zw"}, {"type", "cmd.x"}, {"val_t", "null"}, {"val", 1}, {"uid", "u"}}}},
         "unexpected member param.payload['uid']"},
    };
    // Marks the end of the traffic from before the refusals, since the startup command to the
    // adapter would otherwise break the topic check below.
    const size_t published = bus.count();
    for (const Case& c : cases) {
        const auto response = edit("adapter", c.param);
        ASSERT_TRUE(response) << c.param.dump();
        EXPECT_EQ((*response)["success"], false) << c.param.dump();
        EXPECT_EQ((*response)["errors"][0]["msg"], c.error) << c.param.dump();
        EXPECT_TRUE((*response)["errors"][0]["code"].is_null());
    }
    app.expectSingleResponses();
    const std::vector<MqttMessage> messages = bus.messages();
    // rfind with position 0 tests just the start of the topic, and npos means that it does not
    // match. Other daemon traffic may appear meanwhile; a command to an adapter may not.
    for (size_t i = published; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].topic.rfind("pt:j1/mt:cmd/rt:ad/", 0), std::string::npos) << messages[i].topic;
}

TEST_F(VeskAppProxyTest, ForwardsAdapterAndApplicationEventsToTheApp)
{
    const Json event = {{"type", "evt.network.all_nodes_report"}, {"serv", "zwave-ad"}, {"val_t", "null"}, {"val", nullptr}};
    const size_t from = app.count();
    // Of the five messages, the one that must arrive is published last. Both rt:app events and the
    // rt:dev event carry the same report text, so forwarding one of them would raise the count at
    // the end.
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1", event.dump()));
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:app/rn:quiet_lark/ad:1", event.dump()));
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:x/ad:1", event.dump()));
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:gateway/ad:1", "[1]"));
    // The topic holds two addresses; the frame must carry the adapter's "1", not the service's
    // "2".
    ASSERT_TRUE(bus.publish("pt:j1/mt:evt/rt:ad/rn:gateway/ad:1/sv:x/ad:2", event.dump()));
    const auto forwarded = app.waitFor(
        [](const Json& frame) { return frame.dump().find("all_nodes_report") != std::string::npos; }, kWait, from);
    ASSERT_TRUE(forwarded);
    const std::string text = forwarded->dump();
    EXPECT_NE(text.find(R"("cmd":"edit")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("component":"hub")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("id":"adapter")"), std::string::npos) << text;
    // nlohmann writes object members in key order and without spaces, so addr stands directly
    // before payload and this text can be searched as one piece.
    EXPECT_NE(text.find(R"("addr":"1","payload":{)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rn":"gateway")"), std::string::npos) << text;
    size_t reports = 0;
    // Counts over all the frames received, not just those after the mark, so a second copy of the
    // report is noticed too.
    for (const std::string& frame : app.frames())
        reports += frame.find("all_nodes_report") != std::string::npos;
    EXPECT_EQ(reports, 1u);
}

} // namespace
} // namespace e2e
