/*
 * Checks the helpers that tell whether a table of rows lists its enum keys completely, once each
 * and, where required, in the enum's order. The small tables are complete, incomplete, swapped or
 * doubled, and the checks meet good and bad ones. Most of this runs at compile time, so a broken
 * check stops the build before a test can run.
 */
#include "util/KeyedRows.h"

#include <gtest/gtest.h>

namespace {

enum class Key { a, b, c };

struct Row {
    Key key;
    const char* name;
};

constexpr auto keyOf = [](const Row& row) { return row.key; };

constexpr Row complete[] = {{Key::a, "a"}, {Key::b, "b"}, {Key::c, "c"}};
constexpr Row missing[] = {{Key::a, "a"}, {Key::c, "c"}};
constexpr Row swapped[] = {{Key::b, "b"}, {Key::a, "a"}, {Key::c, "c"}};
constexpr Row doubled[] = {{Key::a, "a"}, {Key::a, "another a"}, {Key::c, "c"}};

// The checks run where the tables' static_asserts run: in the compiler.
static_assert(HL::rowsFollowKeys(complete, keyOf, 3));
// Three rows cannot cover four keys, so a table left behind when its enum grows is caught by the
// count.
static_assert(!HL::rowsFollowKeys(complete, keyOf, 4));
static_assert(!HL::rowsFollowKeys(missing, keyOf, 3));
static_assert(!HL::rowsFollowKeys(swapped, keyOf, 3));
static_assert(!HL::rowsFollowKeys(doubled, keyOf, 3));

static_assert(HL::oneRowPerKey(complete, keyOf, 0, 2));
// Order does not matter to this check: the swapped table passes, while a doubled key fails
// although the number of rows is right.
static_assert(HL::oneRowPerKey(swapped, keyOf, 0, 2));
static_assert(HL::oneRowPerKey(complete, keyOf, 1, 2) == false); // a row outside the keys
static_assert(!HL::oneRowPerKey(missing, keyOf, 0, 2));
static_assert(!HL::oneRowPerKey(doubled, keyOf, 0, 2));

enum class Counted { a, b, count };
constexpr HL::KeyedText<Counted> texts[] = {{Counted::a, "first"}, {Counted::b, "second"}};
constexpr HL::KeyedText<Counted> textMissing[] = {{Counted::a, "first"}};
constexpr HL::KeyedText<Counted> textsSwapped[] = {{Counted::b, "second"}, {Counted::a, "first"}};
static_assert(HL::textsFollowKeys(texts));
static_assert(!HL::textsFollowKeys(textMissing));
static_assert(!HL::textsFollowKeys(textsSwapped));

TEST(KeyedRowsTest, ATextIsReadByItsKey)
{
    EXPECT_STREQ(HL::textOf(texts, Counted::b), "second");
}

TEST(KeyedRowsTest, ChecksHoldAtRunTimeToo)
{
    EXPECT_TRUE(HL::rowsFollowKeys(complete, keyOf, 3));
    EXPECT_FALSE(HL::rowsFollowKeys(swapped, keyOf, 3));
    EXPECT_TRUE(HL::oneRowPerKey(swapped, keyOf, 0, 2));
    EXPECT_FALSE(HL::oneRowPerKey(doubled, keyOf, 0, 2));
}

} // namespace
