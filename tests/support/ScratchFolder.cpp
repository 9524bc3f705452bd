/*
 * Makes a uniquely named temporary folder, resolves names below it, and removes the whole tree at
 * destruction. The member read and write only resolve the name and pass it to the free functions,
 * which take any path. Failures come back as an empty path, false or nullopt.
 */
#include "tests/support/ScratchFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::filesystem::path makeTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarin-scratch-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

std::filesystem::path below(const std::filesystem::path& folder, std::string_view relative)
{
    // A leading slash would make the result leave the folder.
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return folder / relative;
}

} // namespace

ScratchFolder::ScratchFolder() : path_(makeTemporaryFolder()) {}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // An empty path means no folder was made; the error code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::operator/(std::string_view relative) const { return below(path_, relative); }

bool ScratchFolder::write(std::string_view relative, std::string_view content) const
{
    return writeFile(*this / relative, content);
}

std::optional<std::string> ScratchFolder::read(std::string_view relative) const { return readFile(*this / relative); }

bool writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::error_code error;
    // The error goes unread because a folder that could not be made fails the open below, and the
    // function then returns false.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushes before the result is taken, so a failure to write out buffered bytes counts too.
    return static_cast<bool>(out.flush());
}

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    // An empty file inserts nothing and sets only this stream's fail bit, so the caller gets an
    // empty string, not nullopt.
    content << in.rdbuf();
    return content.str();
}
