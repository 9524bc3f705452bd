// The base64 form in which the database file leaves the hub.
#include "service/ConfigService.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

class ConfigServiceBackup : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next one reads it. Opening it again truncates what an earlier case wrote.
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Must stay declared before path, whose initializer uses it.
    ScratchFolder folder;
    const std::string path = folder.file("tessarin-backup");
};

TEST_F(ConfigServiceBackup, EncodesTheWholeFile)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        // Filled beforehand to show that success replaces the text instead of appending to it,
        // even when the file is empty.
        std::string text = "left over";
        EXPECT_TRUE(ConfigService::backupToBase64(HL::CStringView(path), text));
        EXPECT_EQ(text, c.text);
    }
}

// 768-byte chunks are encoded one by one; only the last may end in padding.
TEST_F(ConfigServiceBackup, ChunksJoinSeamlessly)
{
    std::string bytes(1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 % 251);
    write(bytes);
    std::string text;
    ASSERT_TRUE(ConfigService::backupToBase64(HL::CStringView(path), text));
    // The first 768 bytes give 1024 characters. The other 256 are 85 groups of three and one byte,
    // so 86 * 4 = 344 characters, 1368 together, and the single byte at the end gives two padding
    // signs.
    ASSERT_EQ(text.size(), 1368u);
    EXPECT_EQ(text.substr(0, 1024).find('='), std::string::npos);
    EXPECT_EQ(text.substr(1366), "==");
    write(bytes.substr(0, 768));
    std::string first;
    ASSERT_TRUE(ConfigService::backupToBase64(HL::CStringView(path), first));
    EXPECT_EQ(text.substr(0, 1024), first);
}

TEST_F(ConfigServiceBackup, MissingFileLeavesTheTextAlone)
{
    std::string text = "unchanged";
    EXPECT_FALSE(ConfigService::backupToBase64("/nonexistent/file", text));
    EXPECT_EQ(text, "unchanged");
}

} // namespace
