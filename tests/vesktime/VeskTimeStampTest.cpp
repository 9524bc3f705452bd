#include "vesktime/VeskTimeStamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

namespace {

// The text is kept from one message to the next, but never across a change of zone, which
// comes within the same second here: each stamp has the offset of the zone it was made in,
// written without a colon.
TEST(VeskTimeStamp, WritesTheOffsetOfTheZoneItWasMadeIn)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    const std::pair<const char*, const char*> zones[] = {
        {"XYZ-2", "+0200"}, {"XYZ+3", "-0300"}, {"XYZ-5:30", "+0530"}, {"UTC0", "+0000"}, {"XYZ-2", "+0200"}};
    for (const auto& [zone, offset] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        const std::string text = VeskTimeStamp::format();
        EXPECT_EQ(text.size(), 24u) << zone;
        EXPECT_EQ(text.substr(19), offset) << zone;
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
