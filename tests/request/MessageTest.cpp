/*
 * Builds messages from the JSON of websocket requests and checks what the build leaves behind. A
 * valid request carries its command and component as codes, its ids as JSON values and a canonical
 * text that wraps the data with source and user. A refused one is already answered when build
 * returns, and has neither text nor summary. The caller thus gets a message object in both cases
 * and has to ask isValid() before using it.
 */
#include <gtest/gtest.h>

#include "util/Json.h"
#include "request/Message.h"

namespace {

Json::Value json(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(HL::parseJson(text, value)) << text;
    return value;
}

// Client id 3 is the one that the metadata check expects back. Without a user the canonical text
// says "user":null rather than dropping the key.
std::unique_ptr<Message> websocketRequest(const char* data, const Json::Value& user = Json::Value())
{
    return Message::build({"app", RequestMetadata::Websocket{3}}, json(data), user, nullptr);
}

TEST(Message, ValidRequestCarriesItsCodesAndCanonicalText)
{
    const auto message = websocketRequest(R"({"cmd":"get","component":"device","id":5,"requestId":9})");
    EXPECT_TRUE(message->isValid());
    EXPECT_FALSE(message->isAnswered());
    EXPECT_EQ(message->cmd(), Command::get);
    EXPECT_EQ(message->component(), Component::device);
    EXPECT_EQ(message->metadata().websocket()->clientId, 3);
    // The whole text is compared, so the order of the keys matters: Json::Value keeps the members
    // of an object sorted by name, which puts data before dst, src, type and user.
    EXPECT_EQ(message->text(), R"({"msg":{"data":{"cmd":"get","component":"device","id":5,"requestId":9},)"
                               R"("dst":"tessarin","src":"app","type":"request","user":null},"ver":"amberQuay"})");
    // Json::Value compares the type along with the value, so an id turned into the text "5" on the
    // way would not be equal.
    EXPECT_EQ(message->id(), Json::Value(5));
    EXPECT_EQ(message->requestId(), Json::Value(9));
    EXPECT_TRUE(message->param().isNull());
    EXPECT_TRUE(message->client().isNull());
}

TEST(Message, CanonicalTextCarriesTheUser)
{
    // An explicit null component is accepted and stays in the text as null.
    const auto message = websocketRequest(R"({"cmd":"set","component":null})", json(R"({"name":"ann"})"));
    EXPECT_EQ(message->text(), R"({"msg":{"data":{"cmd":"set","component":null},"dst":"tessarin","src":"app",)"
                               R"("type":"request","user":{"name":"ann"}},"ver":"amberQuay"})");
}

TEST(Message, ParsesEveryCommandAndComponentName)
{
    const std::pair<const char*, Command> commands[] = {
        {"get", Command::get}, {"set", Command::set},         {"edit", Command::edit}, {"vesk", Command::vesk},
        {"add", Command::add}, {"delete", Command::delete_}, {"lrn", Command::lrn},   {"unlrn", Command::unlrn},
    };
    for (const auto& [name, code] : commands) {
        const auto message = Message::build({"app", RequestMetadata::Websocket{0}},
                                            json((std::string(R"({"cmd":")") + name + "\"}").c_str()), {}, nullptr);
        EXPECT_EQ(message->cmd(), code) << name;
        // A missing component reads as null, which is a different code from unknown, the mark of a
        // refused one.
        EXPECT_EQ(message->component(), Component::null) << name;
    }
    const std::pair<const char*, Component> components[] = {
        {"device", Component::device}, {"room", Component::room},       {"area", Component::area},
        {"thing", Component::thing},   {"state", Component::state},     {"mode", Component::mode},
        {"timer", Component::timer},   {"shortcut", Component::shortcut}, {"house", Component::house},
        {"service", Component::service}, {"config", Component::config}, {"hub", Component::hub},
        {"error", Component::error},
    };
    for (const auto& [name, code] : components) {
        // The command has to be a valid one here, because the component of a request with a
        // refused command is reported as unknown whatever its name.
        const std::string data = std::string(R"({"cmd":"get","component":")") + name + "\"}";
        EXPECT_EQ(Message::build({"app", RequestMetadata::Websocket{0}}, json(data.c_str()), {}, nullptr)->component(),
                  code)
            << name;
    }
}

// The command is judged first. In the first case it is missing, so the component stays unknown
// although "device" is a valid name; in the last two the command get is kept and only the
// component is refused. Names are matched with their case, so "GET" and "Device" fail.
TEST(Message, RefusedCommandOrComponentIsAnsweredAndInvalid)
{
    struct Refusal {
        const char* data;
        Command cmd;
    };
    const Refusal cases[] = {
        {R"({"component":"device"})", Command::none},
        {R"({"cmd":5})", Command::none},
        {R"({"cmd":"GET"})", Command::none},
        {R"({"cmd":"get","component":5})", Command::get},
        {R"({"cmd":"get","component":"Device"})", Command::get},
    };
    for (const Refusal& test : cases) {
        const auto message = websocketRequest(test.data);
        EXPECT_FALSE(message->isValid()) << test.data;
        EXPECT_TRUE(message->isAnswered()) << test.data;
        EXPECT_EQ(message->cmd(), test.cmd) << test.data;
        EXPECT_EQ(message->component(), Component::unknown) << test.data;
        EXPECT_EQ(message->text(), "") << test.data;
    }
}

TEST(Message, SummaryDescribesOnlyValidRequests)
{
    const auto valid = websocketRequest(R"({"cmd":"set","component":"timer","requestId":"r"})");
    EXPECT_EQ(HL::toJsonText(valid->summary()),
              R"({"cmd":"set","component":"timer","requestId":"r","src":"app"})");
    // The summary of a refused request is null, not an object with empty fields, so callers can
    // pass it on as it is.
    EXPECT_TRUE(websocketRequest(R"({"cmd":"nope"})")->summary().isNull());
}

} // namespace
