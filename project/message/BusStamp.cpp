/*
 * Builds the UUID text from four random 32-bit words drawn from one engine that all threads share
 * under a lock.
 */
#include "message/BusStamp.h"

#include <cstdio>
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
    // For example 0x1234abcd becomes 0x12344bcd, printed as 1234-4bcd.
    words[1] = (words[1] & 0xffff0fffu) | 0x00004000u; // version 4
    words[2] = (words[2] & 0x3fffffffu) | 0x80000000u; // variant 10
    // 32 digits, 4 hyphens and the ending null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", words[0], words[1] >> 16, words[1] & 0xffffu,
                  words[2] >> 16, words[2] & 0xffffu, words[3]);
    return text;
}
