// Loaded ahead of everything else (LD_PRELOAD), it makes every thread that the MQTT library
// starts begin late, as on a machine so loaded that a new thread waits for a core: the thread
// exists at once, carrying its creator's name, and runs its start routine only after the delay
// that LATE_THREAD_MS names at the time of the start (2000 ms when unset). Threads started
// from elsewhere begin late by OTHER_THREAD_LATE_MS (0 when unset).
//
// UNTOLD_LIBRARY_THREAD makes the library's thread one that cannot be told to have begun, as
// on systems where it is: "no-syscall-file" (a kernel without the task's syscall file),
// "syscall-file-denied" (a process that is not dumpable, and not root) or "unnamed" (a C
// library under which the MQTT library does not name its thread).
//
// It is built without the sanitizers, so that it can also go into the uninstrumented programs
// a test starts.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

using StartRoutine = void* (*)(void*);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, StartRoutine, void*);
using SetNameFunction = int (*)(pthread_t, const char*);
using OpenFunction = int (*)(const char*, int, ...);

struct LateStart {
    StartRoutine routine;
    void* argument;
    std::chrono::milliseconds delay;
};

std::chrono::milliseconds delayAsked(const char* variable, long unset)
{
    const char* text = std::getenv(variable);
    return std::chrono::milliseconds(text ? std::strtol(text, nullptr, 10) : unset);
}

bool calledFromMqttLibrary(const void* returnAddress)
{
    Dl_info caller{};
    return dladdr(returnAddress, &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "libpaho-mqtt");
}

bool untold(std::string_view how)
{
    const char* asked = std::getenv("UNTOLD_LIBRARY_THREAD");
    return asked && how == asked;
}

// The errno with which the open of a task's syscall file fails; 0 when it opens as usual.
int syscallFileError(const char* path)
{
    const std::string_view file(path ? path : "");
    if (!file.starts_with("/proc/") || !file.ends_with("/syscall"))
        return 0;
    if (untold("no-syscall-file"))
        return ENOENT;
    return untold("syscall-file-denied") ? EACCES : 0;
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
    const std::chrono::milliseconds delay = calledFromMqttLibrary(__builtin_return_address(0))
                                                ? delayAsked("LATE_THREAD_MS", 2000)
                                                : delayAsked("OTHER_THREAD_LATE_MS", 0);
    if (delay.count() <= 0)
        return next(thread, attributes, routine, argument);
    auto* late = new LateStart{routine, argument, delay};
    const int result = next(thread, attributes, &beginLate, late);
    if (result != 0)
        delete late;
    return result;
}

extern "C" int pthread_setname_np(pthread_t thread, const char* name)
{
    static const auto next = reinterpret_cast<SetNameFunction>(dlsym(RTLD_NEXT, "pthread_setname_np"));
    if (untold("unnamed") && calledFromMqttLibrary(__builtin_return_address(0)))
        return ENOSYS;
    return next(thread, name);
}

// Named by its symbols: where the headers map open to open64 (64-bit file offsets on a 32-bit
// system), a function called open would define open64 a second time. Both opens end in the
// one with 64-bit offsets, which serves callers of the other as well.
extern "C" int openShim(const char* path, int flags, ...) __asm__("open");
extern "C" int open64Shim(const char* path, int flags, ...) __asm__("open64") __attribute__((alias("open")));

extern "C" int openShim(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
    if (const int error = syscallFileError(path)) {
        errno = error;
        return -1;
    }
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return next(path, flags, mode);
}
