// The start and the idle loop of the running daemon in a home of 300 rooms and 1,000 Vesk
// things, each with a temperature sensor (bench/support/VeskHome.h), against a mosquitto of
// its own.
//
// FirstStart: the first start of that home, whose things have no main sensor stored yet, the
// daemon run under strace: fdatasync_calls (the disk syncs of the whole start) and start_s
// (from the launch to its first message on the bus, sent once the home is loaded and the
// broker subscribed; strace slows it).
// Idle: the same home after that start, idle: after 20 s of settling, the CPU each kind of
// thread uses over 10 s, as percent of one core (idle_cpu_percent_<kind>, and _total), and
// the wakes of each kind per second (wakes_per_s_<kind>: voluntary context switches). In the
// same 10 s a thread of this program does nothing but the main loop's sleep of 2500 µs a pass:
// floor_cpu_percent_sleep_only and floor_wakes_per_s_sleep_only, what those wakes alone cost on
// this machine, the floor of the daemon's idle main thread.
// IdleInstructions: the same idle daemon under callgrind, its instrumentation switched on for
// 10 s after 20 s of settling: the instructions per second of each thread (Ir_per_s_<n>, in
// the order the threads started: 01 is the main thread) and of all (Ir_per_s_total). A
// figure that the other work on a shared machine does not sway, as CPU time is.
//
// Benchmarks that start the daemon need the app port to themselves; run in a private network
// namespace:
//   unshare -n sh -c 'ip link set lo up && ./bench/service/start_idle_bench --benchmark_repetitions=5'
#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <cstdio>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/support/Callgrind.h"
#include "bench/support/SleepOnlyLoop.h"
#include "bench/support/ThreadCpu.h"
#include "bench/support/VeskHome.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"
#include "tests/support/ScratchFolder.h"
#include "harness/SqliteFile.h"
#include "util/Paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* adapterStatesRequestTopic = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";

// The home's database before its first start, made once per run of this program.
class SeededHome {
public:
    SeededHome(e2e::Broker& broker) : daemon_(broker)
    {
        ready_ = daemon_.start() && daemon_.waitForLine("Tessarin: starting...") && daemon_.stop() == 0 &&
                 e2e::SqliteFile(daemon_.databasePath()).exec(homeScript());
    }
    bool ready() const { return ready_; }
    std::filesystem::path database() const { return daemon_.databasePath(); }

private:
    e2e::Daemon daemon_;
    bool ready_ = false;
};

// The "calls" column of fdatasync in strace's summary.
long syncCalls(const std::filesystem::path& summary)
{
    std::ifstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("fdatasync") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string percent, seconds, perCall;
        long calls = -1;
        fields >> percent >> seconds >> perCall >> calls;
        return calls;
    }
    return 0;
}

struct Bench {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::MqttProbe> probe;
    std::unique_ptr<SeededHome> home;
    bool ready = false;

    Bench()
    {
        if (!broker.start()) return;
        probe = std::make_unique<e2e::MqttProbe>(broker.url());
        if (!probe->connect()) return;
        home = std::make_unique<SeededHome>(broker);
        ready = home->ready();
    }
    e2e::MqttProbe& bus() { return *probe; }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

// The first start, and the daemon idle after it.
struct StartedHome {
    e2e::Daemon daemon;
    ScratchFolder scratch;
    double startSeconds = 0;
    long syncs = -1;

    StartedHome() : daemon(bench().broker) {}

    bool start(bool traced)
    {
        if (!daemon.seedCopy(HL::Paths::database(), bench().home->database())) return false;
        const std::filesystem::path summary = scratch.path() / "syncs";
        if (traced)
            daemon.runUnder({"/usr/bin/strace", "-f", "-c", "-o", summary.string(), "-e", "trace=fdatasync"});
        const std::size_t from = bench().bus().count();
        const auto started = Clock::now();
        if (!daemon.start() || !bench().bus().waitForTopic(adapterStatesRequestTopic, 300s, from)) return false;
        startSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!traced) return true;
        // The daemon ends first; strace then writes its summary and ends too.
        const pid_t traced_daemon = e2e::childOf(daemon.pid());
        if (traced_daemon <= 0 || ::kill(traced_daemon, SIGTERM) != 0 || !daemon.waitForExit(60s)) return false;
        syncs = syncCalls(summary);
        return true;
    }
};

void FirstStart(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        StartedHome run;
        if (!run.start(true)) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        state.counters["fdatasync_calls"] = double(run.syncs);
        state.counters["start_s"] = run.startSeconds;
    }
}
BENCHMARK(FirstStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Voluntary context switches of each kind of thread.
std::map<std::string, double> wakes(pid_t pid)
{
    std::map<std::string, double> counts;
    forEachThread(pid, [&](const std::string& kind, const std::filesystem::path& task) {
        std::ifstream status(task / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) counts[kind] += std::atof(line.c_str() + line.find(':') + 1);
        }
    });
    return counts;
}

void Idle(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        // The first start stores the main sensors; the idle daemon is the one after it.
        StartedHome first;
        if (!first.start(false) || first.daemon.stop() != 0) {
            state.SkipWithError("the first start failed");
            return;
        }
        e2e::Daemon daemon(bench().broker);
        const std::size_t from = bench().bus().count();
        if (!daemon.seedCopy(HL::Paths::database(), first.daemon.databasePath()) || !daemon.start() ||
            !bench().bus().waitForTopic(adapterStatesRequestTopic, 300s, from)) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        std::this_thread::sleep_for(20s);
        const ThreadCpu cpuBefore = threadCpuSeconds(daemon.pid());
        const auto wakesBefore = wakes(daemon.pid());
        const auto before = Clock::now();
        SleepOnlyLoop floor;
        std::this_thread::sleep_for(10s);
        const SleepOnlyLoop::Figures sleepOnly = floor.stop();
        const ThreadCpu cpuAfter = threadCpuSeconds(daemon.pid());
        const auto wakesAfter = wakes(daemon.pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
        double total = 0;
        for (const auto& [kind, cpu] : cpuRate(cpuBefore, cpuAfter, seconds)) {
            state.counters["idle_cpu_percent_" + kind] = cpu * 100;
            total += cpu * 100;
        }
        state.counters["idle_cpu_percent_total"] = total;
        for (const auto& [kind, count] : wakesAfter) {
            const auto start = wakesBefore.find(kind);
            state.counters["wakes_per_s_" + kind] = (count - (start == wakesBefore.end() ? 0 : start->second)) / seconds;
        }
        state.counters["floor_cpu_percent_sleep_only"] = sleepOnly.cpuPercent;
        state.counters["floor_wakes_per_s_sleep_only"] = sleepOnly.passesPerSecond;
        daemon.stop();
    }
}
BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleInstructions(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        StartedHome first;
        if (!first.start(false) || first.daemon.stop() != 0) {
            state.SkipWithError("the first start failed");
            return;
        }
        ScratchFolder output;
        e2e::Daemon daemon(bench().broker);
        daemon.runUnder(callgrindLauncher(output.path()));
        const std::size_t from = bench().bus().count();
        if (!daemon.seedCopy(HL::Paths::database(), first.daemon.databasePath()) || !daemon.start() ||
            !bench().bus().waitForTopic(adapterStatesRequestTopic, 600s, from)) {
            state.SkipWithError("the daemon did not start under callgrind");
            return;
        }
        std::this_thread::sleep_for(20s);
        if (!callgrindInstruments(daemon.pid(), true)) {
            state.SkipWithError("callgrind_control failed");
            return;
        }
        const auto before = Clock::now();
        std::this_thread::sleep_for(10s);
        callgrindInstruments(daemon.pid(), false);
        const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
        if (daemon.stop(SIGTERM, 300s) != 0) {
            state.SkipWithError("the daemon did not stop");
            return;
        }
        double all = 0;
        for (const auto& [thread, count] : instructionsByThread(output.path())) {
            state.counters["Ir_per_s_" + thread] = count / seconds;
            all += count;
        }
        state.counters["Ir_per_s_total"] = all / seconds;
    }
}
BENCHMARK(IdleInstructions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
