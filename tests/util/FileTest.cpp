/*
 * Runs the file helpers against real files in a scratch folder. Besides the result, many tests
 * compare what is written to standard error: a real failure names the system call that failed,
 * while an expected state, such as removing a file that is already gone, stays silent. The helpers
 * write and errors supply the files and the captured text, and pathOf asks the kernel which
 * directory a descriptor refers to.
 */
#include "util/File.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace HL;

namespace {

class Files : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Standard error while action runs.
    template <typename Action>
    static std::string errors(Action action)
    {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one capture of standard error at a time, so an action must not call
        // errors itself.
        action();
        return ::testing::internal::GetCapturedStderr();
    }

    ScratchFolder folder;
    // Initialized from folder, which therefore has to be declared before it.
    const std::string dir = folder.path().string();
};

// The path of the directory an open descriptor refers to.
std::string pathOf(const File& file)
{
    char target[4096];
    // readlink does not add a terminating zero, so the string is built from the count it returns;
    // -1 gives an empty path.
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), target, sizeof(target));
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST_F(Files, ExistsRemoveAndMakeDirectory)
{
    const std::string file = write("a", "x");
    EXPECT_EQ(fileExists(file), true);
    EXPECT_EQ(fileExists(dir + "/missing"), false);

    EXPECT_EQ(errors([&] { EXPECT_TRUE(removeFile(file)); }), "");
    EXPECT_EQ(fileExists(file), false);
    // The file is already gone, which counts as success and prints nothing.
    EXPECT_EQ(errors([&] { EXPECT_TRUE(removeFile(file)); }), "");

    const std::string sub = dir + "/sub";
    EXPECT_TRUE(makeDirectory(sub));
    EXPECT_TRUE(makeDirectory(sub));
    // An existing directory is accepted, but an existing plain file of that name is not.
    EXPECT_FALSE(makeDirectory(write("plain", "")));
    // rfind with position 0 tests whether the text begins with "unlink: "; the system's message
    // after it is not compared.
    EXPECT_EQ(errors([&] { EXPECT_FALSE(removeFile(sub)); }).rfind("unlink: ", 0), 0u);
    // Missing parents are not created.
    EXPECT_EQ(errors([&] { EXPECT_FALSE(makeDirectory(dir + "/no/such")); }).rfind("mkdir: ", 0), 0u);
}

TEST_F(Files, ExistsCannotTellBehindAClosedDirectory)
{
    if (geteuid() == 0) GTEST_SKIP() << "root searches every directory";
    const std::string locked = dir + "/locked";
    ASSERT_TRUE(makeDirectory(locked));
    write("locked/inner", "x");
    chmod(locked.c_str(), 0);
    // Without search permission on the folder the answer is unknown, and nullopt keeps that apart
    // from false, "not there".
    EXPECT_EQ(fileExists(locked + "/inner"), std::nullopt);
    // Opened again so that the folder can be searched and emptied afterwards.
    chmod(locked.c_str(), 0755);
}

TEST_F(Files, OpenDirectoryOf)
{
    const std::string cwd = std::filesystem::current_path().string();
    // The directory is what stands before the last name, and the current one if there is none. A
    // slash at the end does not count: "dir/" is an entry of the current directory, and no folder
    // dir has to exist.
    struct Case {
        std::string path;
        std::string directory;
    } cases[] = {
        {"storage.sqlite", cwd},
        {"dir/", cwd},
        {"/storage.sqlite", "/"},
        {"/", "/"},
        {dir + "/storage.sqlite", dir},
        {dir + "//x", dir + "/"},
    };
    for (const Case& c : cases) {
        const File directory = File::openDirectoryOf(c.path);
        ASSERT_TRUE(directory.isOpen()) << c.path;
        // /proc shows the canonical path, so "a//x" opens "a/", which is the folder a.
        std::string expected = c.directory;
        if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(pathOf(directory), expected) << c.path;
    }
    // An empty path names no entry, so there is no directory to open, not even the current one.
    EXPECT_FALSE(File::openDirectoryOf("").isOpen());
    EXPECT_EQ(errors([] { EXPECT_FALSE(File().sync()); }), "");
}

TEST(Path, InlineUpTo254Characters)
{
    // The two lengths on either side of the limit; the text must read back the same whether it is
    // stored inline or on the heap.
    const std::string short254(254, 'p'), long255(255, 'p');
    const Path inlinePath(short254), heapPath(long255);
    EXPECT_TRUE(inlinePath.isInline());
    EXPECT_FALSE(heapPath.isInline());
    EXPECT_EQ(std::string(inlinePath.c_str()), short254);
    EXPECT_EQ(std::string(heapPath.c_str()), long255);
}

TEST_F(Files, ReadSmallFile)
{
    char buffer[64];
    // A file may fill the buffer to the last byte, so there is no terminating zero to rely on; the
    // returned length is the only end of the text. One byte more is refused instead of being cut
    // off.
    EXPECT_EQ(readSmallFile(write("64", std::string(64, 'a')), buffer), 64);
    EXPECT_EQ(readSmallFile(write("65", std::string(65, 'a')), buffer), -1);
    EXPECT_EQ(readSmallFile(write("3", "abc"), buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(readSmallFile(write("0", ""), buffer), 0);
    EXPECT_EQ(errors([&] { EXPECT_EQ(readSmallFile(dir + "/missing", buffer), -1); }).rfind("open: ", 0), 0u);
    // A read error (a directory opens but cannot be read) is a failure, not an empty file.
    EXPECT_EQ(errors([&] { EXPECT_EQ(readSmallFile(dir, buffer), -1); }).rfind("read: ", 0), 0u);
}

// The file holds the text given, whole, over what it held; nothing is left beside it, also when
// it cannot be written (its folder missing).
TEST_F(Files, WriteSmallFileReplacesItWhole)
{
    const std::string path = write("count", "an older and longer text");
    // The new text is shorter than the old one, so any rest of the old would show as a length
    // above 1.
    EXPECT_TRUE(writeSmallFile(path, "2"));
    char buffer[64];
    ASSERT_EQ(readSmallFile(path, buffer), 1);
    EXPECT_EQ(buffer[0], '2');
    EXPECT_EQ(errors([&] { EXPECT_FALSE(writeSmallFile(dir + "/missing/count", "1")); }).rfind("open: ", 0), 0u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    // Only "count" may be there: a helper file left by either write would be counted as well.
    EXPECT_EQ(files, 1u);
}
