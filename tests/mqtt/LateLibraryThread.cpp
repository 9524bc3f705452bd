// Loaded ahead of everything else (LD_PRELOAD), it makes every thread that the MQTT library
// starts begin late, as on a machine so loaded that a new thread waits for a core: the thread
// exists at once, carrying its creator's name, and runs its start routine only after the delay
// that LATE_THREAD_MS names at the time of the start (2000 ms when unset). Threads started
// from elsewhere begin as usual. It is built without the sanitizers, so that it can also go
// into the uninstrumented programs a test starts.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using StartRoutine = void* (*)(void*);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, StartRoutine, void*);

struct LateStart {
    StartRoutine routine;
    void* argument;
    std::chrono::milliseconds delay;
};

std::chrono::milliseconds delayAsked()
{
    const char* text = std::getenv("LATE_THREAD_MS");
    return std::chrono::milliseconds(text ? std::strtol(text, nullptr, 10) : 2000);
}

bool calledFromMqttLibrary(const void* returnAddress)
{
    Dl_info caller{};
    return dladdr(returnAddress, &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "libpaho-mqtt");
}

void* beginLate(void* late)
{
    const LateStart start = *static_cast<LateStart*>(late);
    delete static_cast<LateStart*>(late);
    std::this_thread::sleep_for(start.delay);
    return start.routine(start.argument);
}

} // namespace

// Tells a test that the library is in place.
extern "C" int late_library_thread_loaded() { return 1; }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, StartRoutine routine, void* argument)
{
    static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!calledFromMqttLibrary(__builtin_return_address(0)))
        return next(thread, attributes, routine, argument);
    auto* late = new LateStart{routine, argument, delayAsked()};
    const int result = next(thread, attributes, &beginLate, late);
    if (result != 0)
        delete late;
    return result;
}
