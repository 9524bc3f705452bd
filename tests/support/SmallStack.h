#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

// The stack of each WebSocket server thread. Whatever parses text on such a thread must
// fit in it at the deepest nesting it accepts.
inline constexpr std::size_t serverThreadStackBytes = 100 * 1024;

// Runs the work to its end on a new thread with a stack of the given size.
inline void runOnSmallStack(const std::function<void()>& work, std::size_t stackBytes = serverThreadStackBytes)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}
