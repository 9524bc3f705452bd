/*
 * Checks a list of errors that grows as a JSON array and a time stamp that is written as text.
 * Each error becomes an object of code, msg and param at the array's end. Stamps are written in
 * the process's time zone, so the fixture sets TZ to UTC before its test and puts the old setting
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "enums/ErrorList.h"
#include "enums/TimeStamp.h"

namespace {

TEST(ErrorListTest, AppendsAfterExistingEntries)
{
    ErrorList errors;
    errors.add(1, "first", Json::Value(Json::objectValue));
    Json::Value param;
    param["device"] = 7;
    errors.add(503, "gateway missing", param);

    const Json::Value& json = errors.json();
    ASSERT_EQ(json.size(), 2u);
    // JsonCpp values of different number types are unequal, so the expected code has to be built
    // as unsigned too.
    EXPECT_EQ(json[1]["code"], Json::Value(Json::UInt(503)));
    EXPECT_TRUE(json[1]["code"].isUInt());
    EXPECT_EQ(json[1]["msg"], Json::Value("gateway missing"));
    EXPECT_EQ(json[1]["param"], param);
    EXPECT_EQ(json[1].getMemberNames(), (Json::Value::Members{"code", "msg", "param"}));
    EXPECT_EQ(json[0]["msg"], Json::Value("first"));
}

class TimeStampFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied because setenv may invalidate getenv's pointer; hadZone keeps an
        // unset TZ apart from an empty one.
        const char* zone = getenv("TZ");
        savedZone = zone ? zone : "";
        hadZone = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadZone) {
            setenv("TZ", savedZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string savedZone;
    bool hadZone = false;
};

TEST_F(TimeStampFormat, WritesLocalTimeOrLeavesUnsetStampsAlone)
{
    const struct {
        int64_t seconds;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01 00:00:00 +0000"},
        {1700000000, "2023-11-14 22:13:20 +0000"},
        {4102444800, "2100-01-01 00:00:00 +0000"}, // past 2038
    };
    for (const auto& c : cases) {
        Json::Value out;
        TimeStamp::format(TimeStamp{c.seconds}, out);
        EXPECT_EQ(out, Json::Value(c.expected)) << c.seconds;
    }
    Json::Value untouched;
    // A stamp of -1 counts as unset, while 0 is a real time, so the output stays null here.
    TimeStamp::format(TimeStamp{-1}, untouched);
    EXPECT_TRUE(untouched.isNull());
}

TEST(TimeStampNow, TakesTheCurrentTime)
{
    TimeStamp stamp;
    EXPECT_TRUE(stamp.setToNow());
    EXPECT_GT(stamp.seconds, 1700000000);
}

} // namespace
