/*
 * Compares the JSON texts that MessageBuilder makes for failed requests and for ids. Parts that
 * were not given are left out of an error, and ids keep their full 64 bits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "util/Json.h"
#include "request/Message.h"
#include "request/MessageBuilder.h"

namespace {

// The source "app" given here is the src in the expected texts. A text that does not parse fails
// the test, but the message is still built.
std::unique_ptr<Message> request(const char* data)
{
    Json::Value value;
    EXPECT_TRUE(HL::parseJson(data, value));
    return Message::build({"app", RequestMetadata::Websocket{0}}, value, Json::Value(), nullptr);
}

TEST(MessageBuilder, RequestErrorHoldsOnlyWhatIsGiven)
{
    const std::vector<int64_t> devices{12}, rooms{3, 4}, none;
    EXPECT_EQ(HL::toJsonText(MessageBuilder::requestError("preheat", nullptr, devices, none)),
              R"({"devices":[12],"what":"preheat"})");
    EXPECT_EQ(HL::toJsonText(MessageBuilder::requestError("", nullptr, none, rooms)), R"({"rooms":[3,4]})");

    const auto valid = request(R"({"cmd":"set","component":"shortcut","id":2})");
    EXPECT_EQ(HL::toJsonText(MessageBuilder::requestError("apply action object", valid.get(), devices, none)),
              R"({"devices":[12],"request":{"cmd":"set","component":"shortcut","requestId":null,"src":"app"},)"
              R"("what":"apply action object"})");
    // A request that is given but invalid has a null summary and appears as "request":null,
    // whereas a null pointer leaves the key out.
    const auto invalid = request(R"({"cmd":"fly"})");
    EXPECT_EQ(HL::toJsonText(MessageBuilder::requestError("x", invalid.get(), devices, none)),
              R"({"devices":[12],"request":null,"what":"x"})");
}

TEST(MessageBuilder, IdsStayExactIntegers)
{
    // This is 2^63 - 1. A double holds 53 significant bits and would round it to
    // 9223372036854775808, so the id must never pass through one.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(HL::toJsonText(MessageBuilder::idObject(largest)), R"({"id":9223372036854775807})");
    const std::vector<int64_t> ids{largest, -1, 0};
    EXPECT_EQ(HL::toJsonText(MessageBuilder::idArray(ids)), "[9223372036854775807,-1,0]");
}

} // namespace
