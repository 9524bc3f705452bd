#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "harness/Harness.h"
#include "tests/support/ScratchRoot.h"
#include "harness/PortLock.h"
#include "message/MessageHandler.h"
#include "message/RequestHelper.h"
#include "service/service.h"
#include "util/Json.h"
#include "util/Paths.h"

namespace {

// The look-ups read the home model of the service container, built against a broker of the
// test's own with its files in a scratch folder.
class RequestHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portLock.acquire());
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(useScratchRoot());
        setenv("MQTT_URL", broker.url().c_str(), 1);
        ASSERT_TRUE(service().dataStorage.load());
    }

    static std::unique_ptr<Message> request(const char* data)
    {
        return Message::build({"app", RequestMetadata::Websocket{0}}, HL::parseJson(data), Json::Value(), nullptr);
    }

    e2e::PortLock portLock;
    e2e::Broker broker{false};
};

TEST_F(RequestHelpers, RoomParameterIsNullOrTheIdOfARoom)
{
    const std::map<int64_t, std::shared_ptr<Room>>& rooms = service().dataStorage.rooms();
    ASSERT_FALSE(rooms.empty());
    const int64_t roomId = rooms.begin()->first;
    const std::shared_ptr<Room> existing = rooms.begin()->second;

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
        std::shared_ptr<Room> room = existing;
        EXPECT_EQ(RequestHelper::parseRoom(*message, HL::parseJson(test.value), room), test.accepted) << test.value;
        EXPECT_EQ(room, test.room) << test.value;
        EXPECT_EQ(message->isAnswered(), !test.accepted) << test.value;
    }
}

TEST_F(RequestHelpers, ModeIsNamedByItsName)
{
    const auto home = request(R"({"cmd":"get","component":"mode","id":"home"})");
    EXPECT_NE(MessageHandler::getMode(*home), nullptr);
    EXPECT_FALSE(home->isAnswered());
    for (const char* data : {R"({"cmd":"get","component":"mode","id":1})", R"({"cmd":"get","component":"mode"})",
                             R"({"cmd":"get","component":"mode","id":"Home"})"}) {
        const auto missing = request(data);
        EXPECT_EQ(MessageHandler::getMode(*missing), nullptr) << data;
        EXPECT_TRUE(missing->isAnswered()) << data;
    }
}

} // namespace
