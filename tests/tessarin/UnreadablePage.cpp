// Loaded ahead of everything else (LD_PRELOAD), it fails with EIO every positioned read of one
// file that touches a range of its bytes, as a worn card's bad sector fails the same read each
// time: UNREADABLE_FILE names the file, UNREADABLE_FROM and UNREADABLE_BYTES the range. The file
// is the one at that path when the process first reads: a file that takes its place later (a new
// one made after it was moved aside) reads whole.
//
// It is built without the sanitizers, as the address sanitizer's own reads come after it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

struct UnreadableBytes {
    bool asked = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t from = 0;
    off_t to = 0;
};

const UnreadableBytes& unreadable()
{
    static const UnreadableBytes bytes = [] {
        UnreadableBytes asked;
        const char* file = std::getenv("UNREADABLE_FILE");
        const char* from = std::getenv("UNREADABLE_FROM");
        const char* count = std::getenv("UNREADABLE_BYTES");
        struct stat status {};
        if (!file || !from || !count || ::stat(file, &status) != 0) return asked;
        asked.asked = true;
        asked.device = status.st_dev;
        asked.inode = status.st_ino;
        asked.from = off_t(std::atoll(from));
        asked.to = asked.from + off_t(std::atoll(count));
        return asked;
    }();
    return bytes;
}

bool failsRead(int fd, size_t count, off_t offset)
{
    const UnreadableBytes& bytes = unreadable();
    if (!bytes.asked || offset >= bytes.to || offset + off_t(count) <= bytes.from) return false;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == bytes.device && status.st_ino == bytes.inode;
}

ssize_t readAt(const char* name, int fd, void* buffer, size_t count, off_t offset)
{
    static const auto next = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, name));
    if (failsRead(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

} // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    return readAt("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    return readAt("pread64", fd, buffer, count, offset);
}
