#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

using LineMatch = std::function<bool(std::string_view line)>;

// The lines that hold the text anywhere.
LineMatch containing(std::string_view text);
// The lines that begin with the text; "EnOcean: " picks the lines of one log tag.
LineMatch startingWith(std::string_view text);

// Collects, on a thread of its own, the lines a child process writes to one pipe, and echoes
// each to this process's stream with a prefix, so a failing test shows what the child said.
class LineCollector {
public:
    LineCollector(std::string echoPrefix, std::FILE* echo);
    LineCollector(const LineCollector&) = delete;
    LineCollector& operator=(const LineCollector&) = delete;
    ~LineCollector();

    // Opens a fresh pipe; its write end is what the child gets as its output.
    bool open();
    int writeEnd() const { return writeFd_; }
    // Once the child holds its own copy: closes ours and starts reading.
    void startReading();
    // Waits until every writer has closed the pipe (the child has ended) and the last line is in.
    void finish();

    std::vector<std::string> lines() const;
    // The lines at index `from` or later that match, in their order.
    std::vector<std::string> lines(const LineMatch& match, size_t from = 0) const;
    size_t count() const;
    // Waits until a line at index `from` or later matches; true when one did in time.
    bool waitFor(const LineMatch& match, std::chrono::milliseconds timeout, size_t from = 0) const;

private:
    void readUntilClosed(int fd);
    void add(std::string line);

    const std::string prefix_;
    std::FILE* const echo_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace e2e
