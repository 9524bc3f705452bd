/*
 * Pins down how the string views and the array view treat null, empty and cut-off text, how they
 * compare, and what they write to a stream. A view is a pointer with a length, so many cases view
 * part of a longer array or hold a zero byte, where relying on the terminator would give another
 * result. Ordering, equality and map lookup must agree across views with different storage.
 */
#include "util/StringView.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace HL;

TEST(StringView, NullTextIsEmptyAndEqualToEveryEmptyView)
{
    // The view itself keeps the null pointer, so code that passes data() on must be ready for it
    // even though the view is equal to "".
    const TemporaryStringView null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.data(), nullptr);
    EXPECT_TRUE(null.empty());
    EXPECT_TRUE(null == TemporaryStringView());
    EXPECT_TRUE(null == TemporaryStringView(""));
    EXPECT_EQ(null.compare(TemporaryStringView()), 0);
    EXPECT_EQ(null.toString(), "");
    // Derived empty views never carry the null along.
    EXPECT_NE(null.prefix(3).data(), nullptr);
    EXPECT_NE(null.substr(0).data(), nullptr);
}

TEST(StringView, EmptyResultsPointAtTheOneEmptyText)
{
    // A start at the end (3) or beyond it (17) gives an empty view, not an error.
    const TemporaryStringView abc("abc");
    for (const TemporaryStringView& empty :
         {TemporaryStringView(), abc.substr(3), abc.substr(17), TemporaryStringView().prefix(4)}) {
        EXPECT_TRUE(empty.empty());
        // An assertion that ends the test, since the next check reads through this pointer.
        ASSERT_NE(empty.data(), nullptr);
        EXPECT_EQ(*empty.data(), '\0');
    }
}

TEST(StringView, SubstrAndPrefix)
{
    const char* text = "abc";
    const TemporaryStringView abc(text);
    EXPECT_EQ(abc.substr(0), abc);
    EXPECT_EQ(abc.substr(1), "bc");
    EXPECT_EQ(abc.prefix(10), "abc");
    // Unlike the empty substr results, an empty prefix still points into its source, so emptiness
    // has to be asked of empty() and not read from the byte at data().
    EXPECT_EQ(abc.prefix(0).data(), text);
    EXPECT_TRUE(abc.prefix(0).empty());
    const StringView stored("abcdef");
    const StringView tail = stored.substr(4);
    EXPECT_EQ(tail, "ef");
}

TEST(StringView, CompareIsBytewiseUnsigned)
{
    // Byte E4 is 228 unsigned but would be -28 as a signed char, so a signed comparison would sort
    // it before "z" (122).
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"abd", "abc", 1}, {"abc", "abc", 0},
        {"\xE4", "z", 1},  {"", "a", -1},    {"", "", 0},
    };
    for (const Case& c : cases) {
        const int result = TemporaryStringView(c.a).compare(c.b);
        // Reduces the result to -1, 0 or 1, as only its sign matters for these rows.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(TemporaryStringView(c.a) < TemporaryStringView(c.b), c.sign < 0);
    }
    EXPECT_EQ(TemporaryStringView("ab").compare("abc"), -1);
    EXPECT_EQ(TemporaryStringView("abc").compare("ab"), 1);
}

TEST(StringView, EqualityNeedsEqualLengths)
{
    const char bytes[] = "abcabc";
    // Both views begin at the same address, so only their length tells them apart. The views at
    // bytes + 3 are the reverse: another address, equal bytes.
    const TemporaryStringView ab(bytes, 2), abc(bytes, 3);
    EXPECT_FALSE(ab == abc);
    EXPECT_TRUE(ab != abc);
    EXPECT_TRUE(abc == TemporaryStringView(bytes + 3, 3));
    EXPECT_FALSE(abc != TemporaryStringView(bytes + 3, 3));
    // Views of the same bytes compare equal whatever their forms.
    const std::string owned = "abc";
    EXPECT_TRUE(StringView(owned) == CStringView("abc"));
    EXPECT_TRUE("abc" == StringView(owned));
}

TEST(StringView, KeysAnOrderedMap)
{
    std::map<StringView, int> map{{"b", 2}, {"a", 1}, {"ab", 3}};
    std::string order;
    for (const auto& [key, value] : map) order += key.toString() + ",";
    EXPECT_EQ(order, "a,ab,b,");
    // The key's string lives until the end of this expression, long enough for the lookup, which
    // finds the entry by content and not by address.
    EXPECT_EQ(map.count(StringView(std::string("ab"))), 1u);
}

TEST(StringView, LiteralLengthIsCountedAtBuildTime)
{
    constexpr CStringLiteralView heating = "heatingDesired";
    // A wrong length stops the build here instead of failing when the test runs.
    static_assert(heating.size() == 14);
    EXPECT_EQ(heating, "heatingDesired");
    EXPECT_EQ(heating.c_str()[14], '\0');
}

TEST(StringView, PrefixAndSuffixTests)
{
    // A piece longer than its text, such as "bc" against "c", must give false for both tests, and
    // an empty piece matches at either end.
    struct Case {
        const char* text;
        const char* piece;
        bool starts;
        bool ends;
    } cases[] = {
        {"abc", "", true, true},   {"ab", "abc", false, false}, {"abc", "bc", false, true},
        {"c", "bc", false, false}, {"abc", "ab", true, false},  {"abc", "abc", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startsWith(c.text, c.piece), c.starts) << c.text << " / " << c.piece;
        EXPECT_EQ(endsWith(c.text, c.piece), c.ends) << c.text << " / " << c.piece;
    }
}

TEST(StringView, IgnoreCaseFoldsBitFive)
{
    // Folding ignores bit 0x20 in every byte, not just in letters: "[" (5B) equals "{" (7B), and
    // "@" (40) equals "`" (60). With equal beginnings the shorter text comes first.
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"ABC", "abc", 0}, {"ABC", "abd", -1}, {"a[", "A{", 0}, {"ab", "AB1", -1},
        {"b", "A", 1},     {"@", "`", 0},      {"", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compareIgnoreCase(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_TRUE(equalsIgnoreCase("Heating", "heating"));
    EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
}

TEST(StringView, StreamWritesExactlyTheBytes)
{
    std::ostringstream out;
    // Inserting a std::string with these settings would give "*******abc"; a view ignores width
    // and fill.
    out.width(10);
    out.fill('*');
    out << TemporaryStringView("abcdef", 3);
    EXPECT_EQ(out.str(), "abc");
    std::ostringstream zero;
    zero << TemporaryStringView("a\0b", 3);
    EXPECT_EQ(zero.str(), std::string("a\0b", 3));
}

TEST(StringView, ArrayViews)
{
    // A default array view has a null pointer, yet begin equals end, so a loop over it does not
    // run.
    const View<int> none;
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.begin(), none.end());
    const std::vector<int> values{4, 5, 6};
    const View<int> view(values);
    int sum = 0;
    for (int v : view) sum += v;
    EXPECT_EQ(sum, 15);
    EXPECT_EQ(view[2], 6);
}
