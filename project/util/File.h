#pragma once

#include "util/StringView.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace HL {

// A zero-terminated private copy of a text, for paths that must be cut or handed to a
// system call. Short texts stay inline; longer ones go to the heap, and when that
// allocation fails c_str() is null, which every user takes as a missing path.
class Path {
public:
    explicit Path(TemporaryStringView text);
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path();

    const char* c_str() const { return text_; }
    bool isInline() const { return inline_; }

private:
    static constexpr std::size_t inlineCapacity = 256;

    bool inline_;
    char* heap_ = nullptr;
    const char* text_ = nullptr;
    char buffer_[inlineCapacity];
};

// Owns one file descriptor and closes it when destroyed.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&& other) noexcept;
    ~File();

    // The directory that holds path, opened read-only; not open when path is empty or the
    // directory cannot be opened.
    static File openDirectoryOf(CStringView path);

    bool isOpen() const { return fd_ != -1; }
    int fd() const { return fd_; }
    // fsync; false when not open or when fsync fails ("fsync" on standard error).
    bool sync() const;

private:
    int fd_ = -1;
};

// Whether the file exists for the effective user; empty when that cannot be told (for
// instance a directory on the way that may not be searched).
std::optional<bool> fileExists(CStringView path);

// Removes the file and makes the removal durable by syncing its directory. A file that is
// already gone counts as removed.
bool removeFile(CStringView path);

// Renames the file and makes the rename durable by syncing its directory; the target's folder
// is the same file system's. False ("rename" on standard error) when it cannot.
bool moveFile(CStringView from, CStringView to);

// Copies the file's bytes to a new file `to` (mode 0600) and makes the copy durable, its data
// and its name. False ("copy" on standard error) when it cannot; a copy cut short is removed.
bool copyFile(CStringView from, CStringView to);

// Puts `text` in the file at `path` (mode 0600) whole or not at all: written to a file beside it,
// synced, then renamed over it, durably. False (the call on standard error) when it cannot; the
// file beside it is removed.
bool writeSmallFile(CStringView path, TemporaryStringView text);

// Creates the directory (mode 0755) durably; an existing directory is success.
bool makeDirectory(CStringView path);

// Whether a failed call is told on standard error (perror) or left to the caller's result.
enum class FailureReport { standardError, none };

// Reads a whole file of at most capacity bytes into buffer. The byte count (0 for an empty
// file), or -1 when the file cannot be opened or read ("open" or "read" on standard error,
// unless `report` is none: for a caller that looks again and again and expects failures),
// or is larger than the buffer.
ssize_t readSmallFile(CStringView path, char* buffer, std::size_t capacity,
                      FailureReport report = FailureReport::standardError);

template <std::size_t N>
ssize_t readSmallFile(CStringView path, char (&buffer)[N], FailureReport report = FailureReport::standardError)
{
    return readSmallFile(path, buffer, N, report);
}

} // namespace HL
