/*
 * Turns the bytes a child writes to a pipe into lines that tests can search or wait for. open()
 * makes the pipe, the caller gives writeEnd() to the child, startReading() drops our copy and
 * starts the reader thread, and finish() joins it. The reader appends under mutex_ and wakes
 * waitFor(). Lines are never removed, so an index taken from count() stays good across runs.
 */
#include "harness/LineCollector.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace e2e {

LineMatch containing(std::string_view text)
{
    // The closure owns a copy of the text, so the match may outlive the caller's view.
    return [text = std::string(text)](std::string_view line) { return line.find(text) != std::string_view::npos; };
}

LineMatch startingWith(std::string_view text)
{
    return [text = std::string(text)](std::string_view line) { return line.starts_with(text); };
}

LineCollector::LineCollector(std::string echoPrefix, std::FILE* echo)
    : prefix_(std::move(echoPrefix)), echo_(echo)
{
}

LineCollector::~LineCollector()
{
    // A write end of ours left open would keep a reader from ever seeing end of file, so it goes
    // before the join.
    if (writeFd_ >= 0)
        close(writeFd_);
    finish();
    if (readFd_ >= 0)
        close(readFd_);
}

bool LineCollector::open()
{
    if (readFd_ >= 0)
        close(readFd_); // the pipe of an earlier run, read to its end
    readFd_ = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    return true;
}

void LineCollector::startReading()
{
    close(writeFd_);
    writeFd_ = -1;
    reader_ = std::thread([this, fd = readFd_] { readUntilClosed(fd); });
}

void LineCollector::finish()
{
    if (reader_.joinable())
        reader_.join();
}

void LineCollector::readUntilClosed(int fd)
{
    // Holds the unfinished line between reads: "ab\ncd" and then "e\n" give "ab" and "cde".
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            add(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        add(std::move(pending));
}

void LineCollector::add(std::string line)
{
    std::fprintf(echo_, "%s%s\n", prefix_.c_str(), line.c_str());
    std::fflush(echo_);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    changed_.notify_all();
}

std::vector<std::string> LineCollector::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LineCollector::lines(const LineMatch& match, size_t from) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> matching;
    for (size_t at = from; at < lines_.size(); ++at)
        if (match(lines_[at])) matching.push_back(lines_[at]);
    return matching;
}

size_t LineCollector::count() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}

bool LineCollector::waitFor(const LineMatch& match, std::chrono::milliseconds timeout, size_t from) const
{
    std::unique_lock lock(mutex_);
    // Kept outside the predicate, so each wake tests only new lines. The match runs with mutex_
    // held and must not call this collector.
    size_t checked = from;
    return changed_.wait_for(lock, timeout, [&] {
        for (; checked < lines_.size(); ++checked)
            if (match(lines_[checked]))
                return true;
        return false;
    });
}

} // namespace e2e
