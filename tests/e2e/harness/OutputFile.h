#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "harness/Daemon.h"

namespace e2e {

// Sends the process's standard output to a file that the test reads while it grows: log lines
// that threads of the process write at a time of their own, which the test waits for.
class OutputFile {
public:
    explicit OutputFile(std::filesystem::path path) : path_(std::move(path))
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~OutputFile()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::string text() const
    {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // True once the text holds the line; false after the time-out, which only ends a failing test.
    bool waitFor(const std::string& line) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (text().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    const std::filesystem::path path_;
    int saved_ = -1;
};

} // namespace e2e
