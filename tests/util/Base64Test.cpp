/*
 * Checks Base64 encoding and decoding against fixed pairs, then by round trips over every byte
 * value. The helpers encoded and decoded size their buffers with the library's own functions, so
 * those sizes are exercised as well. Two ways of decoding are held apart: decode is lenient about
 * what follows a good group, while decodeWhole refuses such text.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace HL;

namespace {

std::string encoded(const std::string& bytes)
{
    // The text is followed by a zero that is read below, so the size has to include it: "abc"
    // gives length 4 and out[4] is looked at.
    std::vector<char> out(base64::encodedSize(bytes.size()));
    const std::size_t length =
        base64::encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data());
    EXPECT_EQ(out[length], '\0');
    return std::string(out.data(), length);
}

std::optional<std::string> decoded(const std::string& text)
{
    // The extra byte keeps the vector from being empty, so data() points at storage even if the
    // decoded size is 0.
    std::vector<std::uint8_t> out(base64::decodedSize(text.size()) + 1);
    std::size_t written = 0;
    if (!base64::decode(text, out.data(), written)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), written);
}

} // namespace

TEST(Base64, Encode)
{
    EXPECT_EQ(encoded("abc"), "YWJj");
    EXPECT_EQ(encoded("ab"), "YWI=");
    EXPECT_EQ(encoded("a"), "YQ==");
    EXPECT_EQ(encoded(""), "");
    // The bytes FB FF 00 split into the six-bit values 62, 63, 60 and 0, which covers both '+' and
    // '/'. The explicit length keeps the zero byte in the string.
    EXPECT_EQ(encoded(std::string("\xFB\xFF\x00", 3)), "+/8A");
}

TEST(Base64, Decode)
{
    // Text is taken in groups of four. An incomplete last group is dropped ("YWJjYW" gives "abc"),
    // and padding does not end the text: "YQ==YWJj" gives "a" and then "abc".
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"YWJj", "abc"},      {"YWI=", "ab"},       {"YQ==", "a"},       {"", ""},
        {"=YWJ", std::nullopt}, {"!YWJ", std::nullopt}, {"YWJj!!!!", "abc"}, {"YWI", ""},
        {"YWJjYW", "abc"},    {"YQ==YWJj", "aabc"}, {"Y!==", ""},        {"+/8A", std::string("\xFB\xFF\x00", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodeCharCodes)
{
    // Capitals take 0 to 25, small letters 26 to 51 and digits 52 to 61.
    EXPECT_EQ(base64::decodeChar('A'), 0);
    EXPECT_EQ(base64::decodeChar('z'), 51);
    EXPECT_EQ(base64::decodeChar('9'), 61);
    EXPECT_EQ(base64::decodeChar('='), base64::padding);
    for (unsigned char c : {'\0', '-', '\xC3', '\x80'}) EXPECT_EQ(base64::decodeChar(c), base64::invalid);
}

TEST(Base64, RoundTripOfEveryByte)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Lengths 0 to 3 meet each remainder of a division by three, and so each amount of padding;
    // 256 takes in the byte 255.
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u}) EXPECT_EQ(decoded(encoded(bytes.substr(0, length))), bytes.substr(0, length));
}

TEST(Base64, DecodeWholeTakesOnlyTextThatIsBase64ToItsEnd)
{
    const auto whole = [](const std::string& text) -> std::optional<std::string> {
        const auto bytes = base64::decodeWhole(text);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    };
    EXPECT_EQ(whole(""), std::string());
    EXPECT_EQ(whole("YWJj"), "abc");
    EXPECT_EQ(whole("YWI="), "ab");
    EXPECT_EQ(whole("YQ=="), "a");
    // Two have a length that is no multiple of four; the others hold a character outside the
    // alphabet, once only in the second group, after a good first one.
    for (const char* refused : {"YWJ", "YWJjY", "YW!j", "YWJjYW!=", "!!!!"})
        EXPECT_EQ(whole(refused), std::nullopt) << refused;
}
