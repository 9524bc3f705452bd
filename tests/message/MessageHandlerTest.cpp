/*
 * Checks, on requests built straight from JSON text, which ids count as signed 64-bit integers and
 * how a look-up leaves the request.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "message/MessageHandler.h"
#include "util/Json.h"

namespace {

TEST(MessageHandler, RequestedIdIsAnIntegerThatASigned64BitValueHolds)
{
    // The largest accepted value ends in 807; adding 1 already leaves the signed range and gives
    // no id. A fraction of zero, as in 12.0, still makes an integer.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"12", 12},
        {"12.0", 12},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"12.5", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[12]", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MessageHandler::requestedId(HL::parseJson(text)), expected) << text;
}

TEST(MessageHandler, GetByIdAnswersOnlyWhenNothingIsFound)
{
    const std::map<int64_t, std::shared_ptr<int>> timers{{4, std::make_shared<int>(40)}};
    auto request = [](const char* data) {
        return Message::build({"app", RequestMetadata::Websocket{0}}, HL::parseJson(data), Json::Value(), nullptr);
    };

    // 4.0 must match the integer key 4. A hit leaves the request open for the caller's answer,
    // whereas a miss is answered inside getById.
    const auto found = request(R"({"cmd":"get","component":"timer","id":4.0})");
    EXPECT_EQ(*MessageHandler::getById(timers, Component::timer, *found), 40);
    EXPECT_FALSE(found->isAnswered());

    const auto missing = request(R"({"cmd":"get","component":"timer","id":5})");
    EXPECT_EQ(MessageHandler::getById(timers, Component::timer, *missing), nullptr);
    EXPECT_TRUE(missing->isAnswered());
}

} // namespace
