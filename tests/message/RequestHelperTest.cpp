/*
 * Checks the look-ups that turn a request's parameter into a room or a mode, against a store
 * freshly loaded for each test. The fixture builds the store and the messages; the tests then look
 * at three things: the result, the caller's variable and whether the message was answered. A
 * refusal is answered by the helper itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "message/MessageHandler.h"
#include "message/RequestHelper.h"
#include "tests/support/ScratchRoot.h"
#include "util/Json.h"
#include "util/Paths.h"

namespace {

// The look-ups read a data store of the test's own, loaded from a fresh database in a
// scratch folder: the default home's rooms and house modes.
class RequestHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        // A database left by an earlier test would bring its rows along. When there is no such
        // file, remove only returns false.
        std::filesystem::remove(HL::Paths::database());
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        // Made only now: the store opens its file, which must lie under the scratch root.
        ASSERT_TRUE(store_.emplace(eventHub).load());
    }
    DataStorage& store() { return *store_; }

    static std::unique_ptr<Message> request(const char* data)
    {
        return Message::build({"app", RequestMetadata::Websocket{0}}, HL::parseJson(data), Json::Value(), nullptr);
    }

    EventHub eventHub;
    // Empty until SetUp has chosen the folder. Declared after eventHub, which it is built with, so
    // it is destroyed first.
    std::optional<DataStorage> store_;
};

TEST_F(RequestHelpers, RoomParameterIsNullOrTheIdOfARoom)
{
    const RequestHelper::Rooms& rooms = store().rooms();
    ASSERT_FALSE(rooms.empty());
    const int64_t roomId = rooms.begin()->first;
    const std::shared_ptr<Room> existing = rooms.begin()->second;

    // The room is what the caller's variable must hold afterwards: null clears it, a refusal
    // leaves it alone. With room id 1, "1.0" is accepted and "1.5" refused.
    struct Case {
        std::string value;
        bool accepted;
        std::shared_ptr<Room> room;
    };
    const Case cases[] = {
        {"null", true, nullptr},
        {std::to_string(roomId), true, existing},
        {std::to_string(roomId) + ".0", true, existing},
        {std::to_string(roomId) + ".5", false, existing},
        {"\"" + std::to_string(roomId) + "\"", false, existing},
        {"true", false, existing},
        {"18446744073709551615", false, existing},
        {"-1", false, existing},
    };
    for (const Case& test : cases) {
        const auto message = request(R"({"cmd":"edit","component":"device"})");
        // Starting from a real room makes both the clearing by null and an unwanted change on
        // refusal visible.
        std::shared_ptr<Room> room = existing;
        EXPECT_EQ(RequestHelper::parseRoom(rooms, *message, HL::parseJson(test.value), room), test.accepted) << test.value;
        EXPECT_EQ(room, test.room) << test.value;
        EXPECT_EQ(message->isAnswered(), !test.accepted) << test.value;
    }
}

TEST_F(RequestHelpers, ModeIsNamedByItsName)
{
    const auto home = request(R"({"cmd":"get","component":"mode","id":"home"})");
    EXPECT_NE(MessageHandler::getMode(store(), *home), nullptr);
    EXPECT_FALSE(home->isAnswered());
    // An integer, a missing id and a name in other letter case each find no mode, and the look-up
    // answers the message.
    for (const char* data : {R"({"cmd":"get","component":"mode","id":1})", R"({"cmd":"get","component":"mode"})",
                             R"({"cmd":"get","component":"mode","id":"Home"})"}) {
        const auto missing = request(data);
        EXPECT_EQ(MessageHandler::getMode(store(), *missing), nullptr) << data;
        EXPECT_TRUE(missing->isAnswered()) << data;
    }
}

} // namespace
