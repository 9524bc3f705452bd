#include "mqtt/LibraryThread.h"

#include "util/File.h"
#include "util/LogTags.h"
#include "util/log.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mqtt::library_thread {
namespace {

constexpr auto lookInterval = std::chrono::milliseconds(10);
// How long a connect waits for a thread that an earlier one left to begin. One that begins
// later still is taken for one that cannot be told: the library does not name its thread
// under every C library, and some kernels, or a process that may not read its own task files,
// show no call. Then waiting longer would only keep the bus down.
constexpr auto beginWait = std::chrono::seconds(5);
// pthread names are at most 15 characters, and so are the kernel's.
constexpr std::size_t nameCapacity = 16;

// The calls in which a thread waits for a lock: a 32-bit system with 64-bit time waits in
// the second where the kernel has it.
constexpr long lockWaits[] = {
    SYS_futex,
#ifdef SYS_futex_time64
    SYS_futex_time64,
#endif
};

// The library's state is the process's, and so is what guards it.
struct gate_t {
    std::mutex mutex;
    // The threads that connects started and that were not yet seen to have begun.
    std::vector<pid_t> starting;
    // A thread was given up on: said once, since it would be so at every later connect.
    bool untold_reported = false;
};

// Never destroyed: a worker that begins after the exit handlers were registered, or that a
// stop leaves detached, may still wait in it while they run.
gate_t& gate()
{
    static gate_t& instance = *new gate_t;
    return instance;
}

// The kernel's view of this process's own threads: not a path of the hub's, so no root is put
// in front of it.
std::string task_path(pid_t tid, const char* file)
{
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

// The file's text without its line end; empty when the thread is gone.
std::string read_task_file(pid_t tid, const char* file)
{
    char text[256];
    // A thread gone, or a file the system does not show, is nothing to tell the user each look.
    const ssize_t length = HL::readSmallFile(task_path(tid, file), text, HL::FailureReport::none);
    if (length <= 0)
        return {};
    std::string_view read(text, static_cast<std::size_t>(length));
    if (read.ends_with('\n'))
        read.remove_suffix(1);
    return std::string(read);
}

std::vector<pid_t> task_ids()
{
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return ids;
    while (const dirent* entry = readdir(tasks)) {
        const std::string_view name(entry->d_name);
        pid_t id = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (error == std::errc() && end == name.data() + name.size())
            ids.push_back(id);
    }
    closedir(tasks);
    std::ranges::sort(ids);
    return ids;
}

bool is_library_thread(std::string_view name)
{
    return name == connecting_thread_name || name == library_thread_name;
}

// The library threads among the tasks that are not in `before` (both sorted).
std::vector<pid_t> library_threads_since(const std::vector<pid_t>& before)
{
    std::vector<pid_t> added;
    std::ranges::set_difference(task_ids(), before, std::back_inserter(added));
    std::erase_if(added, [](pid_t tid) { return !is_library_thread(read_task_file(tid, "comm")); });
    return added;
}

bool task_has_begun(pid_t tid)
{
    const std::string name = read_task_file(tid, "comm");
    // A thread that is gone has nothing left to begin.
    return name.empty() || has_begun(name, read_task_file(tid, "syscall"));
}

// Looks until every starting thread has begun, `give_up` says so, or the deadline passes.
template <typename GiveUp>
bool wait_for_starting(std::vector<pid_t>& starting, std::chrono::steady_clock::time_point deadline, GiveUp give_up)
{
    for (;;) {
        std::erase_if(starting, task_has_begun);
        if (starting.empty())
            return true;
        if (give_up() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(lookInterval);
    }
}

// Forgets the threads waited for, and says once that one could not be told to have begun.
void give_up_on_starting(gate_t& state)
{
    state.starting.clear();
    if (std::exchange(state.untold_reported, true))
        return;
    HL::log(HL::LogLevel::error, HL::LogTag::mqttClient,
            "could not tell whether the MQTT library's thread has begun; connecting without waiting for it");
}

// Names the calling thread for the time of a connect, so that a thread the library starts
// meanwhile carries that name until it runs.
class connecting_name {
public:
    connecting_name()
    {
        pthread_getname_np(pthread_self(), previous_, sizeof previous_);
        pthread_setname_np(pthread_self(), std::string(connecting_thread_name).c_str());
    }
    ~connecting_name() { pthread_setname_np(pthread_self(), previous_); }
    connecting_name(const connecting_name&) = delete;
    connecting_name& operator=(const connecting_name&) = delete;

private:
    char previous_[nameCapacity] = {};
};

} // namespace

bool has_begun(std::string_view name, std::string_view syscall)
{
    if (name != library_thread_name)
        return !is_library_thread(name);
    // Between naming itself and marking itself running, it takes the library's lock: blocked
    // on a futex it may still be there, and running it may be anywhere. Any other call it
    // blocks in comes after.
    long number = -1;
    const char* const last = syscall.data() + syscall.size();
    const auto [end, error] = std::from_chars(syscall.data(), last, number);
    const bool blocked = error == std::errc() && number >= 0 && (end == last || *end == ' ');
    return blocked && std::ranges::find(lockWaits, number) == std::end(lockWaits);
}

std::optional<int> connect(MQTTClient handle, MQTTClient_connectOptions& options, const std::atomic<bool>& stopping)
{
    gate_t& state = gate();
    const std::lock_guard lock(state.mutex);
    const auto deadline = std::chrono::steady_clock::now() + beginWait;
    if (!wait_for_starting(state.starting, deadline, [&] { return stopping.load(); })) {
        if (stopping)
            return std::nullopt;
        give_up_on_starting(state);
    }
    // Left at the library's default, a connect that fails at protocol 3.1.1 tries 3.1 at once,
    // and that second try starts a second thread while the first is still to begin. Brokers
    // have spoken 3.1.1 for a decade.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    const std::vector<pid_t> before = task_ids();
    int result;
    {
        const connecting_name name;
        result = MQTTClient_connect(handle, &options);
    }
    // A connect that succeeded saw the library's thread running; one that failed may have
    // left it still to begin.
    if (result != MQTTCLIENT_SUCCESS)
        state.starting = library_threads_since(before);
    return result;
}

bool wait_until_begun(std::chrono::milliseconds timeout)
{
    gate_t& state = gate();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Another client's connect may hold the gate while its broker keeps it waiting.
    std::unique_lock lock(state.mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(lookInterval);
    }
    return wait_for_starting(state.starting, deadline, [] { return false; });
}

} // namespace mqtt::library_thread
