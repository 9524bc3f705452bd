/*
 * Checks that a topic is split strictly from left to right into views of its segments.
 * VeskTopic::parse takes one prefixed segment after another, in the way nextSegment is tested
 * here, and stops at the first one that does not fit. Whatever was read up to then stays filled
 * in, so callers must look at valid before they use the fields.
 */
#include "vesk/VeskTopic.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
    bool valid;
    const char* mt;
    const char* rt;
    const char* rn;
    const char* ad;
    const char* sv;
    const char* sa;
};

void expectTopic(const char* text, const Parsed& expected)
{
    // Adds the topic to each failure message, since the lines below are shared by every call.
    SCOPED_TRACE(text);
    const VeskTopic topic = VeskTopic::parse(HL::StringView(text));
    EXPECT_EQ(topic.valid, expected.valid);
    EXPECT_EQ(topic.messageType, expected.mt);
    EXPECT_EQ(topic.resourceType, expected.rt);
    EXPECT_EQ(topic.resourceName, expected.rn);
    EXPECT_EQ(topic.resourceAddress, expected.ad);
    EXPECT_EQ(topic.serviceName, expected.sv);
    EXPECT_EQ(topic.serviceAddress, expected.sa);
}

TEST(VeskTopic, ReadsTheSegmentsOfEveryForm)
{
    expectTopic("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", {true, "cmd", "app", "tessarin", "1", "", ""});
    // One trailing slash after the last address is accepted and changes nothing.
    expectTopic("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1/", {true, "cmd", "app", "tessarin", "1", "", ""});
    expectTopic("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:5_0",
                {true, "cmd", "dev", "zw", "1", "out_bin_switch", "5_0"});
    // A segment must be present, but its value may be empty.
    expectTopic("pt:j1/mt:cmd/rt:/rn:x/ad:", {true, "cmd", "", "x", "", "", ""});
    expectTopic("pt:j1/mt:evt/rt:loc/rn:room/ad:3/sv:thermostat/ad:", {true, "evt", "loc", "room", "3", "thermostat", ""});
}

TEST(VeskTopic, RefusesBrokenForms)
{
    expectTopic("", {false, "", "", "", "", "", ""});
    expectTopic("pt:j1/", {false, "", "", "", "", "", ""});
    // A wrong first segment stops the parse before any field is filled.
    expectTopic("pt:j2/mt:cmd/rt:app/rn:x/ad:1", {false, "", "", "", "", "", ""});
    expectTopic("pt:j1/mt:cmd/rt:app/rn:x", {false, "cmd", "app", "x", "", "", ""});
    // Order is fixed: rn stands where rt is expected, so only the message type is kept.
    expectTopic("pt:j1/mt:cmd/rn:x/rt:app/ad:1", {false, "cmd", "", "", "", "", ""});
    // A service name needs its own address segment; without it the topic is invalid although five
    // fields are filled.
    expectTopic("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:x", {false, "cmd", "dev", "zw", "1", "x", ""});
    expectTopic("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:x/ad:2/more", {false, "cmd", "dev", "zw", "1", "x", "2"});
    expectTopic("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/xx", {false, "cmd", "dev", "zw", "1", "", ""});
    expectTopic("pt:j1/mt", {false, "", "", "", "", "", ""});
}

TEST(VeskTopic, NextSegmentLeavesEverythingOnMismatch)
{
    HL::StringView rest("rt:app/rn:x");
    HL::StringView value("before");
    EXPECT_FALSE(VeskTopic::nextSegment(rest, "rn:", value));
    // The key must be passed with its colon.
    EXPECT_FALSE(VeskTopic::nextSegment(rest, "rt", value));
    EXPECT_EQ(rest, "rt:app/rn:x");
    EXPECT_EQ(value, "before");
    // Success moves rest past the slash, ready for the next call.
    EXPECT_TRUE(VeskTopic::nextSegment(rest, "rt:", value));
    EXPECT_EQ(value, "app");
    EXPECT_EQ(rest, "rn:x");
}

// Needs both rt:loc and rn:room, in that exact case.
TEST(VeskTopic, RoomIsMatchedExactly)
{
    EXPECT_TRUE(VeskTopic::parse(HL::StringView("pt:j1/mt:cmd/rt:loc/rn:room/ad:3/sv:thermostat/ad:1")).isRoom());
    EXPECT_FALSE(VeskTopic::parse(HL::StringView("pt:j1/mt:cmd/rt:loc/rn:Room/ad:3")).isRoom());
    EXPECT_FALSE(VeskTopic::parse(HL::StringView("pt:j1/mt:cmd/rt:app/rn:room/ad:3")).isRoom());
}

} // namespace
