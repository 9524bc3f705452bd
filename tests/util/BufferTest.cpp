/*
 * Pins down how a fixed-size text buffer behaves at its limits and how it writes each type of
 * piece. A buffer of N bytes takes N - 1 bytes of text and keeps the last one for the newline of
 * finishLine. A piece goes in whole or not at all, so most tests fill a buffer to just below the
 * limit and compare the length before and after one append. The quoting and the pieces formed in
 * place are checked by the same rule.
 */
#include "util/Buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace HL;

namespace {

// Buffers are large; tests keep them on the heap and fill them to a given length.
template <std::size_t N>
std::unique_ptr<basic_buffer<N>> filledTo(std::size_t length)
{
    // The length may be at most N - 1; a longer filler is refused, which fails the check here.
    auto buffer = std::make_unique<basic_buffer<N>>();
    const std::string filler(length, 'x');
    EXPECT_TRUE(buffer->append(filler));
    return buffer;
}

using Small = basic_buffer<1024>;

} // namespace

TEST(Buffer, TextFitsUpToTheSpareByte)
{
    auto big = filledTo<65536>(0);
    // One byte too many is refused outright: nothing is cut to fit, and the size stays 0.
    EXPECT_FALSE(big->append(std::string(65536, 'y')));
    EXPECT_EQ(big->size(), 0u);
    EXPECT_TRUE(big->append(std::string(65535, 'y')));
    EXPECT_EQ(big->size(), 65535u);
}

TEST(Buffer, LimitsOfEachKindOfPiece)
{
    // The limit is 1023. A quoted "it's" takes 7 bytes, four characters, one escape and two
    // quotes, so it fits at 1016 and not at 1017. A number needs one byte more than its digits: 12
    // is refused at 1021, where the text "12" still fits. An empty text fits even a full buffer,
    // but a null pointer is refused.
    struct Case {
        std::size_t length;
        std::function<bool(Small&)> append;
        bool accepted;
        std::size_t lengthAfter;
    } cases[] = {
        {1022, [](Small& b) { return b.append('c'); }, true, 1023},
        {1023, [](Small& b) { return b.append('c'); }, false, 1023},
        {1020, [](Small& b) { return b.append(12); }, true, 1022},
        {1021, [](Small& b) { return b.append(12); }, false, 1021},
        {1021, [](Small& b) { return b.append("12"); }, true, 1023},
        {1021, [](Small& b) { return b.append(quote{"", '\'', '\\'}); }, true, 1023},
        {1022, [](Small& b) { return b.append(quote{"", '\'', '\\'}); }, false, 1022},
        {1016, [](Small& b) { return b.append(quote{"it's", '\'', '\\'}); }, true, 1023},
        {1017, [](Small& b) { return b.append(quote{"it's", '\'', '\\'}); }, false, 1017},
        {1023, [](Small& b) { return b.append(""); }, true, 1023},
        {0, [](Small& b) { return b.append(static_cast<const char*>(nullptr)); }, false, 0},
    };
    for (const Case& c : cases) {
        auto buffer = filledTo<1024>(c.length);
        EXPECT_EQ(c.append(*buffer), c.accepted) << "at length " << c.length;
        // Checked for refused pieces too: the length must be what it was before the attempt.
        EXPECT_EQ(buffer->size(), c.lengthAfter) << "at length " << c.length;
    }
}

TEST(Buffer, RendersEachPieceType)
{
    // Doubles are written with up to 17 significant digits, enough to read the same value back,
    // hence the long form of 0.1; trailing zeros are left out, so 100.0 gives "100". In a quoted
    // piece only the chosen quote and the escape character are escaped: "it's" in double quotes
    // stays as it is.
    struct Case {
        std::function<bool(Small&)> append;
        const char* text;
    } cases[] = {
        {[](Small& b) { return b.append(true); }, "1"},
        {[](Small& b) { return b.append(false); }, "0"},
        {[](Small& b) { return b.append('7'); }, "7"},
        {[](Small& b) { return b.append(-42); }, "-42"},
        {[](Small& b) { return b.append(4000000000u); }, "4000000000"},
        {[](Small& b) { return b.append(18446744073709551615ul); }, "18446744073709551615"},
        {[](Small& b) { return b.append(-9223372036854775807ll); }, "-9223372036854775807"},
        {[](Small& b) { return b.append(0.1); }, "0.10000000000000001"},
        {[](Small& b) { return b.append(2.5); }, "2.5"},
        {[](Small& b) { return b.append(100.0); }, "100"},
        {[](Small& b) { return b.append(std::string("str")); }, "str"},
        {[](Small& b) { return b.append(StringView("view")); }, "view"},
        {[](Small& b) { return b.append(quote{"it's", '\'', '\\'}); }, "'it\\'s'"},
        {[](Small& b) { return b.append(quote{"it's", '"', '\\'}); }, "\"it's\""},
        {[](Small& b) { return b.append(quote{"a'b\\c", '\'', '\\'}); }, "'a\\'b\\\\c'"},
    };
    for (const Case& c : cases) {
        Small buffer;
        EXPECT_TRUE(c.append(buffer)) << c.text;
        EXPECT_EQ(buffer.view(), c.text);
    }
}

TEST(Buffer, AppendAllStopsAtTheFirstRefusedPiece)
{
    Small buffer;
    // The pieces before the refused one stay, so a false result can leave a partial text behind;
    // "b" is not tried although it would fit.
    EXPECT_FALSE(buffer.appendAll("a", std::string(2000, 'x'), "b"));
    EXPECT_EQ(buffer.view(), "a");
    // Appends to the "a" that is still there, giving "ab1c".
    EXPECT_TRUE(buffer.appendAll("b", 1, 'c'));
    EXPECT_EQ(buffer.view(), "ab1c");
}

TEST(Buffer, FinishLineUsesTheSpareByteOnce)
{
    auto buffer = filledTo<1024>(1023);
    const TemporaryStringView line = buffer->finishLine();
    // The 1023 characters and the newline fill all 1024 bytes, the newline at index 1023.
    EXPECT_EQ(line.size(), 1024u);
    EXPECT_EQ(line[1023], '\n');
    // Full now: nothing more goes in, and a second finishLine does not write past the end.
    EXPECT_FALSE(buffer->append('x'));
    EXPECT_FALSE(buffer->append("x"));
    EXPECT_FALSE(buffer->append(1));
    EXPECT_FALSE(buffer->append(quote{"x"}));
    // The size stays 1024 because no second newline is added.
    EXPECT_EQ(buffer->finishLine().size(), 1024u);
    // There is no room left for the terminating zero, and the result is then an empty view.
    EXPECT_TRUE(buffer->cStringView().empty());
}

TEST(Buffer, CStringViewTerminatesTheContent)
{
    Small buffer;
    buffer.append("/rn:zw");
    const CStringView text = buffer.cStringView();
    EXPECT_EQ(text, "/rn:zw");
    EXPECT_STREQ(text.c_str(), "/rn:zw");
    // The terminating zero counts towards the limit of 1023, so 1022 characters are the most that
    // can be viewed this way.
    EXPECT_TRUE(filledTo<1024>(1023)->cStringView().empty());
    EXPECT_EQ(filledTo<1024>(1022)->cStringView().size(), 1022u);
}

TEST(Buffer, QuoteIntoFitsOrWritesNothingUseful)
{
    char out[7];
    // The result is 'it\'s' with its quotes, exactly 7 characters and no terminating zero; the
    // next line offers one byte less and gets nullopt.
    EXPECT_EQ(quoteInto({out, 7}, quote{"it's", '\'', '\\'}), 7u);
    EXPECT_EQ(std::string(out, 7), "'it\\'s'");
    EXPECT_EQ(quoteInto({out, 6}, quote{"it's", '\'', '\\'}), std::nullopt);
    // Even an empty text needs two bytes for its quotes.
    EXPECT_EQ(quoteInto({out, 0}, quote{"", '\'', '\\'}), std::nullopt);
    EXPECT_EQ(quoteInto({out, 2}, quote{"", '\'', '\\'}), 2u);
}

TEST(Buffer, AFormedPieceTakesWhatItWroteOrNothing)
{
    // Claims the whole free area without writing to it, which is enough here because only the
    // sizes are compared.
    const auto fillAll = [](Span area) { return std::optional(area.size); };
    const auto refuse = [](Span) { return std::optional<std::size_t>(); };
    auto buffer = filledTo<1024>(1000);
    EXPECT_FALSE(buffer->appendFormed(refuse));
    EXPECT_EQ(buffer->size(), 1000u);
    // The area offered is 1023 - 1000 = 23 bytes, so the spare byte is not part of it.
    EXPECT_TRUE(buffer->appendFormed(fillAll));
    EXPECT_EQ(buffer->size(), 1023u);
    EXPECT_TRUE(buffer->appendFormed(fillAll)); // an empty free area, and nothing written
    EXPECT_EQ(buffer->size(), 1023u);
}
