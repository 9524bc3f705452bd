/*
 * Runs one table of texts through both checks of TopicUtil, so that each row states its verdict as
 * a single segment and as a whole topic.
 */
#include "mqtt/TopicUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TopicCase {
    std::string text;
    bool validSegment;
    bool validTopic;
};

TEST(TopicUtil, AdmitsOnlyTheNameCharactersAndForTopicsColonAndSlash)
{
    // The length 3 keeps the null byte inside the text of "a\0b"; built from the bare literal it
    // would be just "a" and contain nothing to refuse.
    const TopicCase cases[] = {
        {"", true, true},
        {"alarm_service", true, true},
        {"device-states", true, true},
        {"ZW", true, true},
        {"pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1", false, true},
        {"//", false, true},
        {":", false, true},
        {"pt:j1/mt:evt/#", false, false},
        {"rn:+", false, false},
        {"a b", false, false},
        {"a.b", false, false},
        {std::string("a\0b", 3), false, false},
        {"caf\xc3\xa9", false, false},
        {"\x7f", false, false},
    };
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TopicUtil::isValidSegment(c.text), c.validSegment);
        EXPECT_EQ(TopicUtil::isValidTopic(c.text), c.validTopic);
    }
}

} // namespace
