/*
 * Runs file operations through POSIX calls and makes successful changes durable in a fixed order:
 * a new file's bytes are synced first, then the directory that holds its name. The directory step
 * cuts the path down to its parent, gives that text a terminator in a Path and opens it as a File,
 * whose destructor closes it. Its outcome does not reach the caller: a call that changed the entry
 * returns true either way.
 */
#include "util/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace HL {

namespace {

// The text of the directory that holds path (not empty): "/" for a root path, "." for a
// path without a slash before its last part; one trailing slash is ignored.
TemporaryStringView directoryOf(TemporaryStringView path)
{
    if (path == "/") return "/";
    // "/a/b/" starts at index 4, steps back over the slash to 3 and finds the next one at 2,
    // giving "/a"; "/a" reaches index 0 and gives "/".
    std::size_t index = path.size() - 1;
    if (path[index] == '/' && index > 0) --index;
    for (; index > 0; --index) {
        if (path[index] == '/') return path.prefix(index);
    }
    return path[0] == '/' ? "/" : ".";
}

// Makes a change of a directory's entries durable; falls back to syncing everything.
void syncDirectoryOf(CStringView path)
{
    const File directory = File::openDirectoryOf(path);
    if (!directory.sync()) ::sync();
}

} // namespace

Path::Path(TemporaryStringView text)
    : inline_(text.size() < inlineCapacity - 1)
{
    char* copy = buffer_;
    if (!inline_) {
        heap_ = new (std::nothrow) char[text.size() + 1];
        // text_ is still null here, which is how c_str() tells of the failure.
        if (!heap_) return;
        copy = heap_;
    }
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    text_ = copy;
}

Path::~Path() { delete[] heap_; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ != -1) close(fd_);
        fd_ = other.fd_;
        // Without this both objects would close the same descriptor.
        other.fd_ = -1;
    }
    return *this;
}

File::~File()
{
    if (fd_ != -1) close(fd_);
}

File File::openDirectoryOf(CStringView path)
{
    if (path.empty()) return File();
    const Path directory(directoryOf(path));
    if (!directory.c_str()) return File();
    return File(open(directory.c_str(), O_RDONLY | O_DIRECTORY));
}

bool File::sync() const
{
    if (fd_ == -1) return false;
    if (fsync(fd_) != 0) {
        perror("fsync");
        return false;
    }
    return true;
}

std::optional<bool> fileExists(CStringView path)
{
    // eaccess checks with the effective user's rights, where access would take the real user's.
    if (eaccess(path.c_str(), F_OK) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

bool removeFile(CStringView path)
{
    if (unlink(path.c_str()) != 0) {
        // Nothing changed in this case, so the directory is not synced.
        if (errno == ENOENT) return true;
        perror("unlink");
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

bool moveFile(CStringView from, CStringView to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        perror("rename");
        return false;
    }
    syncDirectoryOf(to);
    return true;
}

namespace {

bool copyBytes(int from, int to)
{
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the source and means success; a negative count is a read error.
        if (got <= 0) return got == 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = write(to, chunk + written, std::size_t(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            // write may take fewer bytes than asked, so the next round goes on from where it
            // stopped.
            written += put;
        }
    }
}

} // namespace

bool copyFile(CStringView from, CStringView to)
{
    const File source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    // O_EXCL refuses a target that already exists, and that failure returns before the unlink
    // below, which therefore only removes a file this call created.
    const File copy(source.isOpen() ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1);
    if (!copy.isOpen()) {
        perror("copy");
        return false;
    }
    if (!copyBytes(source.fd(), copy.fd()) || !copy.sync()) {
        perror("copy");
        unlink(to.c_str());
        return false;
    }
    syncDirectoryOf(to);
    return true;
}

bool writeSmallFile(CStringView path, TemporaryStringView text)
{
    const std::string written = std::string(path.c_str()) + ".tmp";
    bool whole = false;
    {
        const File file(open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            perror("open");
            return false;
        }
        // A short write counts as a failure too, so a partial text never replaces the file at
        // path.
        const bool written = write(file.fd(), text.data(), text.size()) == ssize_t(text.size());
        if (!written) perror("write");
        whole = written && file.sync();
    }
    // The rename comes only after the sync and the close; until then path keeps its old content.
    if (whole && moveFile(written.c_str(), path)) return true;
    unlink(written.c_str());
    return false;
}

bool makeDirectory(CStringView path)
{
    if (mkdir(path.c_str(), 0755) == 0) {
        syncDirectoryOf(path);
        return true;
    }
    if (errno != EEXIST) {
        perror("mkdir");
        return false;
    }
    // EEXIST also comes for a plain file of that name, so the type decides; stat follows links,
    // and a link to a directory passes.
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        perror("stat");
        return false;
    }
    return S_ISDIR(status.st_mode);
}

ssize_t readSmallFile(CStringView path, char* buffer, std::size_t capacity, FailureReport report)
{
    const auto failed = [report](const char* call) {
        if (report == FailureReport::standardError)
            perror(call);
        return ssize_t{-1};
    };
    const File file(open(path.c_str(), O_RDONLY));
    if (!file.isOpen())
        return failed("open");
    std::size_t count = 0;
    while (count < capacity) {
        const ssize_t got = read(file.fd(), buffer + count, capacity - count);
        if (got == 0) return static_cast<ssize_t>(count);
        // A failed read must not pass for an empty file.
        if (got < 0)
            return failed("read");
        count += static_cast<std::size_t>(got);
    }
    // The buffer is full, and one more byte tells an exact fit from a larger file: with capacity
    // 4, a file of 4 bytes returns 4 and one of 5 returns -1.
    char extra;
    const ssize_t got = read(file.fd(), &extra, 1);
    if (got < 0)
        return failed("read");
    return got == 0 ? static_cast<ssize_t>(capacity) : -1;
}

} // namespace HL
