/*
 * Exercises two sets that keep their members in the order of insertion and mirror them in a bit
 * mask, and then the table of property names behind one of them. The sets are compared through
 * copies of their items, since the mask alone cannot show the order. Values outside the known
 * range must neither enter a set nor be found in one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "property/CapabilitySet.h"
#include "property/PropertySet.h"

namespace {

std::vector<Capability> items(const CapabilitySet& set)
{
    return {set.begin(), set.end()};
}

std::vector<Property> items(const HL::PropertySet& set)
{
    return {set.begin(), set.end()};
}

TEST(CapabilitySetTest, KeepsInsertionOrderWithoutDuplicates)
{
    CapabilitySet set;
    set.insert(Capability::blind);
    set.insert(Capability::simpleBlind);
    set.insert(Capability::blind);
    EXPECT_EQ(items(set), (std::vector<Capability>{Capability::blind, Capability::simpleBlind}));
    // Each member sets one bit: 16384 + 8192 = 24576, whichever came first. The second insert of
    // blind changes neither mask nor order.
    EXPECT_EQ(set.mask(), (1u << 14) | (1u << 13));
    EXPECT_TRUE(set.contains(Capability::simpleBlind));
    EXPECT_FALSE(set.contains(Capability::powerSwitch));
}

TEST(CapabilitySetTest, NumbersFromThirtyTwoAreNeverContained)
{
    const CapabilitySet set{Capability::powerSwitch, Capability::wattage};
    // Shifting a 32-bit value by 32 or more is undefined in C++; where a processor takes the count
    // modulo 32, number 32 would pass for 0 and 200 for 8.
    EXPECT_FALSE(set.contains(static_cast<Capability>(32)));
    EXPECT_FALSE(set.contains(static_cast<Capability>(200)));
    EXPECT_EQ(set.size(), 2u);
}

TEST(PropertySetTest, AddIgnoresValuesWithoutAName)
{
    HL::PropertySet set;
    set.add(static_cast<Property>(28));
    set.add(static_cast<Property>(65535));
    EXPECT_TRUE(set.empty());
    set.add(Property::uv);
    set.add(Property::power);
    set.add(Property::uv);
    EXPECT_EQ(items(set), (std::vector<Property>{Property::uv, Property::power}));
    EXPECT_FALSE(set.isAll());
}

TEST(PropertySetTest, ClearKeepsTheAllFlag)
{
    HL::PropertySet set;
    set.setAll();
    set.add(Property::smoke);
    // Clearing drops the items and the mask but not the flag, so a set once marked as all stays so
    // when it is reused.
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.mask(), 0u);
    EXPECT_TRUE(set.isAll());
}

TEST(PropertyNames, NameTableIsSortedAndComplete)
{
    for (uint16_t value = 0; value < propertyCount; ++value) {
        const auto property = static_cast<Property>(value);
        const auto found = findProperty(propertyName(property));
        ASSERT_TRUE(found) << value;
        EXPECT_EQ(*found, property);
        // The numeric order of the properties is also the strict order of their names, which rules
        // out duplicates as well. A new property therefore belongs at its sorted place, not at the
        // end.
        if (value > 0) {
            EXPECT_LT(propertyName(static_cast<Property>(value - 1)).compare(propertyName(property)), 0);
        }
    }
    EXPECT_TRUE(propertyName(static_cast<Property>(28)).empty());
    EXPECT_FALSE(findProperty("Power"));
    EXPECT_FALSE(findProperty(""));
}

} // namespace
