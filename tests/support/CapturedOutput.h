// What an action writes to the standard output: the log lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

inline std::string captured(const std::function<void()>& action)
{
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
}
