/*
 * Reads a small file afresh at each call and cuts out its first word. The reader keeps just the
 * last open error between calls, so that the same failure is not reported again and again.
 */
#include "data/store/SiteData.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace SiteData {

namespace {

constexpr std::size_t capacity = 64;

bool endsWord(char byte)
{
    // char may be signed, which would make bytes from 0x80 up negative and fail the comparison.
    const auto value = static_cast<unsigned char>(byte);
    return value == '\n' || value == ' ' || value >= 0x80;
}

// Reads until end of file or a full buffer; the byte count, or -1 after a read error.
ssize_t readAll(int fd, char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, buffer + filled, size - filled);
        if (got < 0) return -1;
        if (got == 0) break;
        filled += std::size_t(got);
    }
    return ssize_t(filled);
}

} // namespace

std::optional<std::string> Reader::read(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, as perror may change errno.
        const int error = errno;
        if (error != lastOpenError_) std::perror("open");
        lastOpenError_ = error;
        return std::nullopt;
    }
    lastOpenError_ = 0;
    char buffer[capacity];
    ssize_t length = readAll(fd, buffer, capacity);
    bool oversized = false;
    // A full buffer does not tell whether the file ends there, so one more byte is asked for: 64
    // bytes pass, 65 are refused.
    if (length == ssize_t(capacity)) {
        char extra;
        const ssize_t got = ::read(fd, &extra, 1);
        if (got < 0) length = -1;
        oversized = got > 0;
    }
    if (length < 0) std::perror("read");
    ::close(fd);
    if (oversized) return std::nullopt;
    std::string word;
    // After a read error length is -1, so the loop does not run and the word stays empty.
    for (ssize_t i = 0; i < length && !endsWord(buffer[i]); ++i) word.push_back(buffer[i]);
    return word;
}

} // namespace SiteData
