/*
 * Checks how a program's own published events are told from foreign messages when they come back.
 * Each published topic and payload is remembered in order with its type. A message that matches
 * both yields that type and removes its entry together with all older ones, whose echoes are taken
 * as lost; any other message changes nothing.
 */
#include "vesk/OwnEventEchoes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view sensor = "evt.sensor.report";
constexpr std::string_view binary = "evt.binary.report";
const std::string topicA = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:sensor_temp/ad:01B00001";
const std::string topicB = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:01B00002";

// Gives a different payload for each n: text(1) is {"uid":"1"}.
std::string text(int n) { return R"({"uid":")" + std::to_string(n) + R"("})"; }

std::optional<std::string_view> heard(OwnEventEchoes& echoes, const std::string& topic, const std::string& payload)
{
    return echoes.typeOfEcho(HL::TemporaryStringView(topic), HL::TemporaryStringView(payload));
}

TEST(OwnEventEchoes, EchoesAreKnownInOrderAndOthersAreNot)
{
    OwnEventEchoes echoes;
    echoes.published(HL::TemporaryStringView(topicA), text(1), sensor);
    echoes.published(HL::TemporaryStringView(topicB), text(2), binary);
    echoes.published(HL::TemporaryStringView(topicA), text(3), sensor);

    struct Case {
        const std::string& topic;
        std::string payload;
        std::optional<std::string_view> type;
        // Entries still waiting after the row. The rows share one object, so their order matters:
        // hearing 3 drops 2 as well, and 2 is then unknown.
        std::size_t left;
    };
    const Case cases[] = {
        {topicB, text(1), std::nullopt, 3}, // the text of one, on another topic
        {topicA, text(1) + " ", std::nullopt, 3},
        {topicA, text(1), sensor, 2},
        {topicA, text(1), std::nullopt, 2}, // heard once only
        {topicA, text(3), sensor, 0},       // the echo of 2 was lost: passed over
        {topicB, text(2), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(heard(echoes, c.topic, c.payload), c.type);
        EXPECT_EQ(echoes.size(), c.left);
    }
}

TEST(OwnEventEchoes, EchoesThatNeverComeAreForgotten)
{
    OwnEventEchoes echoes;
    // Five more than fit, so 0 to 4 are pushed out and 5 is the oldest left.
    for (int n = 0; n < int(OwnEventEchoes::capacity) + 5; ++n)
        echoes.published(HL::TemporaryStringView(topicA), text(n), sensor);
    EXPECT_EQ(echoes.size(), OwnEventEchoes::capacity);
    // The oldest went: their echoes are taken for foreign messages.
    EXPECT_EQ(heard(echoes, topicA, text(4)), std::nullopt);
    EXPECT_EQ(heard(echoes, topicA, text(10)), sensor);
    // Hearing 10 removed 5 to 10, six entries.
    EXPECT_EQ(echoes.size(), OwnEventEchoes::capacity - 6);
}

} // namespace
