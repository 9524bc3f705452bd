#include "harness/FullFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/Daemon.h"

namespace e2e {

namespace {

// Mounts made afterwards stay in this process's namespace: none reaches the machine's.
bool enterPrivateMounts()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Before main, while the process has one thread, so that each later thread and child shares it.
const bool privateMounts = enterPrivateMounts();

constexpr const char* fillerName = "filler";

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

} // namespace

FullFileSystem::FullFileSystem(const Daemon& daemon, std::size_t bytes)
    : folder_(daemon.databasePath().parent_path()), saved_(daemon.root() / "outside-the-full-file-system")
{
    if (!privateMounts) return;
    std::filesystem::create_directories(folder_);
    copyFolder(folder_, saved_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (mounted_) copyFolder(saved_, folder_);
}

FullFileSystem::~FullFileSystem()
{
    if (!mounted_) return;
    free();
    std::filesystem::remove_all(saved_);
    copyFolder(folder_, saved_);
    ::umount2(folder_.c_str(), MNT_DETACH);
    copyFolder(saved_, folder_);
}

bool FullFileSystem::fill()
{
    const int file = ::open((folder_ / fillerName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return false;
    // Big pieces first, then smaller ones into what is left, down to a byte.
    const std::vector<char> zeros(1 << 20, 0);
    for (std::size_t piece = zeros.size(); piece > 0; piece /= 2)
        while (::write(file, zeros.data(), piece) == static_cast<ssize_t>(piece)) {}
    ::close(file);
    return true;
}

void FullFileSystem::free()
{
    std::filesystem::remove(folder_ / fillerName);
}

bool FullFileSystem::available()
{
    return privateMounts;
}

} // namespace e2e
