/*
 * Checks the compile-time and fixed-size lookup types: sets and arrays indexed by an enum, a table
 * of names and a sorted set of strings. In the enum set a value is the number of its bit, so the
 * tests compare the raw bits as well as the answers of contains. The string tables are tested for
 * exact matches and for what a failed lookup leaves in the caller's variable.
 */
#include "util/EnumMap.h"
#include "util/EnumSet.h"
#include "util/FrozenStringSet.h"
#include "util/StringMap.h"

#include <gtest/gtest.h>

using namespace HL;

namespace {

// The gap before blue shows that bits follow the value and not the position in the list. 32 is the
// first value outside a 32-bit word, 63 the last inside a 64-bit one, and -1 fits neither.
enum class Colour { red = 0, green = 1, blue = 3, beyond = 32, far = 63, negative = -1 };
using Colours = EnumSet<Colour>;
using WideColours = EnumSet<Colour, std::uint64_t>;

// Has gaps too, so a lookup cannot get by with the position of an entry.
enum class Command { get = 1, set = 2, del = 5 };
constexpr string_map<Command, 3> commandNames{{{"get", Command::get}, {"set", Command::set}, {"delete", Command::del}}};

} // namespace

TEST(EnumSet, InsertEraseContains)
{
    Colours set;
    for (Colour c : {Colour::red, Colour::green, Colour::blue, Colour::beyond}) EXPECT_FALSE(set.contains(c));
    // Inserting twice changes nothing: blue is 3, so the word is 1 << 3 = 8 both times.
    set.insert(Colour::blue).insert(Colour::blue);
    EXPECT_EQ(set.bits(), 8u);
    set.erase(Colour::green);
    EXPECT_EQ(set.bits(), 8u);
    // Red adds 1 and green 2 to the 8 of blue, giving 11.
    set.insert(Colour::red) |= Colours{Colour::green};
    EXPECT_EQ(set.bits(), 11u);
    // Takes away 1 and 8, which leaves the 2 of green.
    set.erase(Colours{Colour::red, Colour::blue});
    EXPECT_EQ(set, Colours{Colour::green});
    set.erase(Colour::green);
    EXPECT_TRUE(set.empty());
}

TEST(EnumSet, ValuesOutsideTheWordHaveNoBit)
{
    struct Case {
        Colour value;
        bool in32;
        bool in64;
    } cases[] = {
        {Colour::red, true, true},
        {Colour::beyond, false, true},
        {Colour::far, false, true},
        {Colour::negative, false, false},
    };
    for (const Case& c : cases) {
        // Inserting a value without a bit leaves the set as it was. In C++ a shift by the width of
        // the word or by a negative count is undefined, so such values have to be caught before
        // the shift.
        EXPECT_EQ(Colours().insert(c.value).contains(c.value), c.in32) << static_cast<int>(c.value);
        EXPECT_EQ(Colours().insert(c.value).empty(), !c.in32);
        EXPECT_EQ(WideColours().insert(c.value).contains(c.value), c.in64) << static_cast<int>(c.value);
    }
    EXPECT_EQ(Colours::bit(Colour::negative), 0u);
}

TEST(EnumSet, ContainsAll)
{
    const Colours some{Colour::red, Colour::blue};
    EXPECT_TRUE(some.containsAll(some));
    // The empty set is contained in each set.
    EXPECT_TRUE(some.containsAll(Colours()));
    EXPECT_TRUE(some.containsAll(Colours{Colour::blue}));
    EXPECT_FALSE(Colours().containsAll(some));
    EXPECT_FALSE(some.containsAll(Colours{Colour::blue, Colour::green}));
}

TEST(StringMap, LookupsBothWays)
{
    // Makes the compiler do the lookup, so find has to remain usable in constant expressions.
    static_assert(*commandNames.find("delete") == Command::del);
    Command out = Command::get;
    EXPECT_TRUE(commandNames.find("set", out));
    EXPECT_EQ(out, Command::set);
    EXPECT_FALSE(commandNames.find("Set", out));
    // Names are case-sensitive, and a failed find leaves the earlier result in place.
    EXPECT_EQ(out, Command::set);
    EXPECT_EQ(commandNames.find("sets"), nullptr);
    // "DELETE" is not in the table, so the fallback comes back.
    EXPECT_EQ(commandNames.valueOf("DELETE", Command::get), Command::get);

    ASSERT_NE(commandNames.nameOf(Command::del), nullptr);
    EXPECT_EQ(*commandNames.nameOf(Command::del), "delete");
    // No entry has the value 8; the cast itself is valid because an enum class can hold any int.
    EXPECT_EQ(commandNames.nameOf(static_cast<Command>(8)), nullptr);
    StringView name = "untouched";
    EXPECT_FALSE(commandNames.nameOf(static_cast<Command>(8), name));
    EXPECT_EQ(name, "untouched");
    EXPECT_TRUE(commandNames.nameOf(Command::get, name));
    EXPECT_EQ(name, "get");
}

TEST(FrozenStringSet, SortsDropsDuplicatesAndOwnsItsCopy)
{
    std::vector<std::string> list{"b", "a", "b", "ab"};
    frozen_string_set set(std::move(list));
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), (std::vector<std::string>{"a", "ab", "b"}));

    const frozen_string_set copy(set);
    // The copy has storage of its own, so it does not depend on the life of the original.
    EXPECT_NE(copy.begin(), set.begin());
    EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), (std::vector<std::string>{"a", "ab", "b"}));

    frozen_string_set moved(std::move(set));
    EXPECT_EQ(moved.size(), 3u);
    // After the move the source is an empty set with no storage.
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.begin(), nullptr);

    const frozen_string_set empty{std::vector<std::string>{}};
    EXPECT_EQ(empty.begin(), nullptr);
    EXPECT_TRUE(empty.empty());
}

TEST(EnumMap, StartsZeroedAndIndexesByValue)
{
    // The values run from 0 to 2, so the map needs a size of 3: the highest value plus one.
    enum class State { idle, armed, alarm };
    EnumMap<State, long long, 3> counters;
    for (long long value : counters) EXPECT_EQ(value, 0);
    counters[State::alarm] += 5;
    EXPECT_EQ(counters[State::alarm], 5);
    EXPECT_EQ(counters[State::idle], 0);
}
