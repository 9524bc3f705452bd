// Radio telegrams through the running daemon: 200 taught-in temperature sensors send 1,000
// telegrams a second through a module on a pseudo-terminal. Measured: the CPU time of the
// daemon's main thread per telegram, from the serial read to the queued event, above what
// the idle main loop costs in the same time (cpu_us_per_telegram); the same for all of the
// daemon's threads, the publishing one included (process_cpu_us_per_telegram), and for each
// kind of thread (cpu_us_per_telegram_<kind>); the wakes of each kind of thread per telegram
// above the idle daemon's (wakes_per_telegram_<kind>, from its voluntary switches); and how
// many of the events reached the bus.
// BusAloneAtTheSameRate: the same bus traffic from a plain client of the MQTT library, the floor
// of the daemon's whole-process figure on this machine (see there).
// IdleWithGateway: the same daemon with its module and sensors, none of them sending: the CPU
// of each kind of thread over 10 s, as percent of a core. IdleWithGatewayInstructions: that
// daemon under callgrind, instrumented for 10 s after 20 s of settling: the instructions per
// second of each thread (Ir_per_s_<n>, 01 the main thread) and of all, which the other work
// of a shared machine does not sway.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/Callgrind.h"
#include "bench/support/ThreadCpu.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/EnOceanModule.h"
#include "harness/MqttProbe.h"
#include "harness/SqliteFile.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int sensors = 200;
constexpr int telegramsPerSecond = 1000;
constexpr std::uint32_t firstSensor = 0x01B00000;
// Under callgrind the start takes minutes.
constexpr std::chrono::milliseconds startWait = std::chrono::minutes(5);

std::string seedScript()
{
    std::string script = "BEGIN;";
    for (int i = 1; i <= sensors; ++i) {
        char address[9];
        std::snprintf(address, sizeof address, "%08X", firstSensor + i);
        script += "INSERT INTO device (deviceId, model) VALUES (" + std::to_string(i) + ", 'FTF55');";
        script += "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" + std::to_string(i) +
                  ", 'deviceAddr', '" + address + "');";
    }
    return script + "COMMIT;";
}

struct Setup {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::MqttProbe> bus;
    std::unique_ptr<e2e::Daemon> daemon;
    e2e::EnOceanModule module;
    bool ready = false;

    // `launcher` runs the measured daemon (valgrind, for one); the seeding run goes without.
    explicit Setup(std::vector<std::string> launcher = {})
    {
        if (!broker.start()) return;
        bus = std::make_unique<e2e::MqttProbe>(broker.url());
        daemon = std::make_unique<e2e::Daemon>(broker);
        if (!bus->connect("pt:j1/mt:evt/rt:dev/rn:enocean/#") || !daemon->start() ||
            !daemon->waitForLine("Tessarin: starting...") || daemon->stop() != 0)
            return;
        if (!e2e::SqliteFile(daemon->databasePath()).exec(seedScript())) return;
        daemon->runUnder(std::move(launcher));
        ready = module.plugInto(*daemon) && daemon->start() && module.waitForFrames(1, startWait) &&
                daemon->waitForLine("EnOcean", startWait);
        // Let the start settle: the first passes load the devices and read the base ID.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
};

// The daemon that runs natively, shared by the benchmarks that measure it; the one under
// callgrind lets it go first, as both need the app's port.
std::unique_ptr<Setup>& nativeSlot()
{
    static std::unique_ptr<Setup> setup;
    return setup;
}

Setup& nativeSetup()
{
    if (!nativeSlot()) nativeSlot() = std::make_unique<Setup>();
    return *nativeSlot();
}

constexpr auto idleSample = std::chrono::seconds(3);

// Each kind of thread's CPU seconds and voluntary switches (its wakes) at one moment.
struct ThreadReading {
    ThreadCpu cpu;
    ThreadCpu wakes;
};

ThreadReading readThreads(pid_t pid)
{
    return {threadCpuSeconds(pid), threadVoluntarySwitches(pid)};
}

// Per second, what `after` grew by since `before`.
ThreadReading perSecond(const ThreadReading& before, const ThreadReading& after, double seconds)
{
    return {cpuRate(before.cpu, after.cpu, seconds), cpuRate(before.wakes, after.wakes, seconds)};
}

// Each kind of thread's rate while the process is left alone for a few seconds.
ThreadReading idleRate(pid_t pid)
{
    const ThreadReading start = readThreads(pid);
    std::this_thread::sleep_for(idleSample);
    return perSecond(start, readThreads(pid), double(idleSample.count()));
}

// Runs step(0) to step(steps - 1), each at its share of a second from the start, and returns
// when the second is over.
template <typename Step>
void overOneSecond(int steps, Step&& step)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / steps));
        step(i);
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
}

// What each kind of thread and the whole process spent per telegram above the idle daemon's
// rate: CPU in µs and wakes. The idle rate is sampled over a few seconds, as a shared machine
// sways a short sample.
void reportPerTelegram(benchmark::State& state, const ThreadReading& busyPerSecond,
                       const ThreadReading& idlePerSecond)
{
    const auto counters = [&](const ThreadCpu& busy, const ThreadCpu& idle, const std::string& prefix, double scale) {
        double total = 0;
        for (const auto& [kind, rate] : busy) {
            const auto quiet = idle.find(kind);
            const double above = (rate - (quiet == idle.end() ? 0.0 : quiet->second)) * scale / telegramsPerSecond;
            state.counters[prefix + kind] = above;
            total += above;
        }
        return total;
    };
    state.counters["process_cpu_us_per_telegram"] =
        counters(busyPerSecond.cpu, idlePerSecond.cpu, "cpu_us_per_telegram_", 1e6);
    state.counters["wakes_per_telegram"] = counters(busyPerSecond.wakes, idlePerSecond.wakes, "wakes_per_telegram_", 1);
}

void BM_TelegramsFromSensors(benchmark::State& state)
{
    Setup& setup = nativeSetup();
    if (!setup.ready) {
        state.SkipWithError("the daemon, broker or module did not start");
        return;
    }
    const pid_t pid = setup.daemon->pid();
    const ThreadReading idle = idleRate(pid);
    std::int64_t sent = 0, seconds = 0;
    const size_t eventsBefore = setup.bus->count();
    const ThreadReading busyStart = readThreads(pid);
    std::uint8_t reading = 0;
    for (auto _ : state) {
        overOneSecond(telegramsPerSecond, [&](int i) {
            setup.module.injectTelegram(0xA5, {0x00, 0x00, ++reading, 0x08}, firstSensor + 1 + i % sensors);
        });
        sent += telegramsPerSecond;
        ++seconds;
    }
    const ThreadReading busy = perSecond(busyStart, readThreads(pid), double(seconds));
    // The stragglers, for at most a few seconds, before counting what reached the bus.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (setup.bus->count() - eventsBefore < size_t(sent) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double events = double(setup.bus->count() - eventsBefore);
    reportPerTelegram(state, busy, idle);
    state.counters["cpu_us_per_telegram"] = state.counters["cpu_us_per_telegram_main"];
    state.counters["idle_cpu_ms_per_s"] = idle.cpu.at("main") * 1e3;
    state.counters["busy_cpu_ms_per_s"] = busy.cpu.at("main") * 1e3;
    state.counters["events_per_telegram"] = events / double(sent);
}
BENCHMARK(BM_TelegramsFromSensors)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The messages the daemon puts on the bus for one telegram, as a bus client receives them.
std::vector<e2e::MqttMessage> busTrafficOfATelegram(Setup& setup)
{
    e2e::MqttProbe listener(setup.broker.url());
    if (!listener.connect("#")) return {};
    setup.module.injectTelegram(0xA5, {0x00, 0x00, 0x42, 0x08}, firstSensor + 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return listener.messages();
}

// The floor of process_cpu_us_per_telegram on this machine: what the bus traffic of the
// telegrams above costs a plain client of the same MQTT library, alone on a broker of its own.
// It publishes the very messages the daemon published for a telegram, 1,000 telegrams a second
// in the batches of the daemon's 2.5 ms passes, and, subscribed to all, receives each back as
// the daemon receives its own through its subscriptions. The counters are those of the daemon
// above, here of this program's threads (main: the publishing, mqtt-receive: the library's
// receiving thread); messages_per_telegram: the messages published for each telegram.
void BM_BusAloneAtTheSameRate(benchmark::State& state)
{
    Setup& setup = nativeSetup();
    const std::vector<e2e::MqttMessage> traffic = setup.ready ? busTrafficOfATelegram(setup) : std::vector<e2e::MqttMessage>{};
    e2e::Broker broker{false};
    e2e::MqttProbe client(broker.url());
    if (traffic.empty() || !broker.start() || !client.connect("#")) {
        state.SkipWithError("no telegram's messages, or no broker of its own");
        return;
    }
    constexpr int passesPerSecond = 400; // 2.5 ms each
    const pid_t self = getpid();
    const ThreadReading idle = idleRate(self);
    const ThreadReading busyStart = readThreads(self);
    std::int64_t seconds = 0;
    for (auto _ : state) {
        overOneSecond(passesPerSecond, [&](int pass) {
            const int telegrams = (pass + 1) * telegramsPerSecond / passesPerSecond - pass * telegramsPerSecond / passesPerSecond;
            for (int telegram = 0; telegram < telegrams; ++telegram)
                for (const e2e::MqttMessage& message : traffic) client.publish(message.topic, message.payload);
        });
        ++seconds;
    }
    reportPerTelegram(state, perSecond(busyStart, readThreads(self), double(seconds)), idle);
    state.counters["messages_per_telegram"] = double(traffic.size());
}
BENCHMARK(BM_BusAloneAtTheSameRate)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleWithGateway(benchmark::State& state)
{
    Setup& setup = nativeSetup();
    if (!setup.ready) {
        state.SkipWithError("the daemon, broker or module did not start");
        return;
    }
    const pid_t pid = setup.daemon->pid();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const ThreadCpu before = threadCpuSeconds(pid);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const ThreadCpu after = threadCpuSeconds(pid);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double total = 0;
        for (const auto& [kind, cpu] : cpuRate(before, after, seconds)) {
            state.counters["idle_cpu_percent_" + kind] = cpu * 100;
            total += cpu * 100;
        }
        state.counters["idle_cpu_percent_total"] = total;
    }
}
BENCHMARK(BM_IdleWithGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleWithGatewayInstructions(benchmark::State& state)
{
    nativeSlot().reset();
    static ScratchFolder output;
    static Setup setup(callgrindLauncher(output.path()));
    if (!setup.ready) {
        state.SkipWithError("the daemon, broker or module did not start under callgrind");
        return;
    }
    const pid_t pid = setup.daemon->pid();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        if (!callgrindInstruments(pid, true)) {
            state.SkipWithError("callgrind_control failed");
            return;
        }
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        callgrindInstruments(pid, false);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (setup.daemon->stop(SIGTERM, std::chrono::minutes(5)) != 0) {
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
BENCHMARK(BM_IdleWithGatewayInstructions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The daemon under callgrind, as above: the instructions of each thread per telegram
// (Ir_per_telegram_<n>, 01 the main thread, and _total), above its idle rate. Both are counted
// over 10 s, idle first; the telegrams come at 100 a second, which the daemon keeps up with
// under callgrind. The instructions are only the daemon's own: the kernel's work for its reads,
// writes and wakes is not among them. TELEGRAM_CALLGRIND_KEEP=FOLDER keeps the callgrind files
// there (callgrind.out.1-* the idle window, callgrind.out-* the telegrams'), for callgrind_annotate.
void BM_TelegramsFromSensorsInstructions(benchmark::State& state)
{
    nativeSlot().reset();
    constexpr int rate = 100;
    constexpr int windowSeconds = 10;
    static ScratchFolder output;
    static Setup setup(callgrindLauncher(output.path()));
    if (!setup.ready) {
        state.SkipWithError("the daemon, broker or module did not start under callgrind");
        return;
    }
    const pid_t pid = setup.daemon->pid();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        if (!callgrindInstruments(pid, true)) {
            state.SkipWithError("callgrind_control failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
        callgrindDumps(pid);
        const Clock::time_point start = Clock::now();
        std::uint8_t reading = 0;
        for (int i = 0; i < rate * windowSeconds; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / rate));
            setup.module.injectTelegram(0xA5, {0x00, 0x00, ++reading, 0x08}, firstSensor + 1 + i % sensors);
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(windowSeconds));
        callgrindInstruments(pid, false);
        if (setup.daemon->stop(SIGTERM, std::chrono::minutes(5)) != 0) {
            state.SkipWithError("the daemon did not stop");
            return;
        }
        keepCallgrindFiles(output.path(), "TELEGRAM_CALLGRIND_KEEP");
        const std::map<std::string, double> idle = instructionsByThread(output.path(), ".1");
        double all = 0;
        for (const auto& [thread, count] : instructionsByThread(output.path())) {
            const auto quiet = idle.find(thread);
            const double above = (count - (quiet == idle.end() ? 0.0 : quiet->second)) / (rate * windowSeconds);
            state.counters["Ir_per_telegram_" + thread] = above;
            all += above;
        }
        state.counters["Ir_per_telegram_total"] = all;
    }
}
BENCHMARK(BM_TelegramsFromSensorsInstructions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
