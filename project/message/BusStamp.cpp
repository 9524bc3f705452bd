#include "message/BusStamp.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

std::string newBusUid()
{
    static std::mutex engineLock;
    static std::mt19937 engine{std::random_device{}()};
    uint32_t words[4];
    {
        std::lock_guard lock(engineLock);
        for (uint32_t& word : words)
            word = engine();
    }
    words[1] = (words[1] & 0xffff0fffu) | 0x00004000u; // version 4
    words[2] = (words[2] & 0x3fffffffu) | 0x80000000u; // variant 10
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", words[0], words[1] >> 16, words[1] & 0xffffu,
                  words[2] >> 16, words[2] & 0xffffu, words[3]);
    return text;
}

std::string busTimeText()
{
    const std::time_t now = std::time(nullptr);
    if (now < 0)
        return {};
    std::tm parts{};
    char text[64];
    if (localtime_r(&now, &parts) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts) > 0)
        return text;
    if (gmtime_r(&now, &parts) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &parts) > 0)
        return text;
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(now));
    return text;
}
