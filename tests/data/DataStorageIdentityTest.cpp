// The hub id from the cpu info and the site word from the site data file.
#include "data/store/HubId.h"
#include "data/store/SiteData.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks how a hub id is picked from cpu info lines and how a site word is cut from the start of a
// file. Line parsing runs on a table of literals, while the file tests use this fixture, whose
// write() replaces the file at path before the code under test reads it. The last test keeps one
// reader over many reads, because what it reports depends on the read before.
class DataStorageIdentity : public ::testing::Test {
protected:
    void write(const std::string& content)
    {
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before a read follows. Opening truncates, and binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << content;
    }

    ScratchFolder folder;
    const std::string path = folder.file("tessarin-identity");

};

struct SerialLineCase {
    const char* line;
    std::optional<std::string_view> serial;
};

TEST(DataStorageHubId, SerialLines)
{
    // The name must match exactly and a blank must follow the colon. Only that one blank is
    // dropped, so the two before "spaced" leave one in the value. An empty value counts as no
    // serial.
    const SerialLineCase cases[] = {
        {"Serial\t\t: 00000000c0ffee42\n", "00000000c0ffee42"},
        {"Serial : x \n", "x"},
        {"Serial:  spaced\n", " spaced"},
        {"Serial: \tinner blank kept\n", "\tinner blank kept"},
        {"SerialNo\t: 1234\n", std::nullopt},
        {"Serial:5\n", std::nullopt},
        {"Serial\t: \n", std::nullopt},
        {"Serial   \n", std::nullopt},
        {"serial\t: 1234\n", std::nullopt},
        {"Serial\t: 12\r\n", "12\r"},
    };
    for (const SerialLineCase& c : cases) EXPECT_EQ(HubId::fromLine(c.line), c.serial) << c.line;
}

TEST_F(DataStorageIdentity, HubIdIsTheFirstUsableSerialLine)
{
    write("processor\t: 0\nSerialNo\t: nope\nSerial:5\nSerial\t\t: 100000001234abcd\nSerial\t: second\n");
    EXPECT_EQ(HubId::read(path.c_str()), "100000001234abcd");
}

TEST_F(DataStorageIdentity, HubIdIsEmptyWithoutSerialOrFile)
{
    write("processor\t: 0\nHardware\t: BCM2835\n");
    EXPECT_EQ(HubId::read(path.c_str()), "");
    EXPECT_EQ(HubId::read("/nonexistent/cpuinfo"), "");
}

struct SiteCase {
    std::string content;
    std::optional<std::string> word;
};

TEST_F(DataStorageIdentity, SiteWord)
{
    // A space, a newline or the byte 0xC3 ends the word, while tab, carriage return and NUL stay
    // in it. A word of 64 characters passes; one of 65 gives no value instead of a shortened one.
    const SiteCase cases[] = {
        {"abc123\n", "abc123"},
        {"abc 123", "abc"},
        {"abc\r\n", "abc\r"},
        {"a\tb\n", "a\tb"},
        {" abc", ""},
        {"\nabc", ""},
        {"ab\xC3\xA9", "ab"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::nullopt},
    };
    for (const SiteCase& c : cases) {
        write(c.content);
        EXPECT_EQ(SiteData::Reader().read(path.c_str()), c.word) << c.content;
    }
}

TEST(DataStorageSiteData, MissingFileKeepsNothing)
{
    EXPECT_EQ(SiteData::Reader().read("/nonexistent/site.data"), std::nullopt);
}

// A hub without the file reads it on every fire alarm: the error is told once, and again
// only after the file came and went or failed in another way.
TEST_F(DataStorageIdentity, AMissingFileIsReportedOnceUntilItChanges)
{
    const std::string missing = path + ".missing";
    // The parent of this path is a regular file once write() has run, so opening it fails with a
    // different error than the missing file.
    const std::string unreadable = path + "/below-a-file";
    write("site-1\n");
    SiteData::Reader reader;
    const auto readAll = [&reader](std::initializer_list<const std::string*> paths) {
        testing::internal::CaptureStderr();
        for (const std::string* file : paths) reader.read(file->c_str());
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(readAll({&missing, &missing, &missing}), "open: No such file or directory\n");
    EXPECT_EQ(readAll({&missing}), "");
    // The successful read of path makes the reader forget the last error, so the next miss is told
    // again, once.
    EXPECT_EQ(readAll({&path, &missing, &missing}), "open: No such file or directory\n");
    EXPECT_EQ(readAll({&unreadable, &unreadable, &missing}),
              "open: Not a directory\nopen: No such file or directory\n");
}

} // namespace
