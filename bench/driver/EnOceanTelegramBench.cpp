// Radio telegrams through the running daemon: 200 taught-in temperature sensors send 1,000
// telegrams a second through a module on a pseudo-terminal. Measured: the CPU time of the
// daemon's main thread per telegram, from the serial read to the queued event, above what
// the idle main loop costs in the same time (cpu_us_per_telegram); the same for all of the
// daemon's threads, the publishing one included (process_cpu_us_per_telegram); and how many
// of the events reached the bus.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../support/ThreadCpu.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/EnOceanModule.h"
#include "harness/MqttProbe.h"
#include "harness/SqliteFile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int sensors = 200;
constexpr int telegramsPerSecond = 1000;
constexpr std::uint32_t firstSensor = 0x01B00000;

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

    Setup()
    {
        if (!broker.start()) return;
        bus = std::make_unique<e2e::MqttProbe>(broker.url());
        daemon = std::make_unique<e2e::Daemon>(broker);
        if (!bus->connect("pt:j1/mt:evt/rt:dev/rn:enocean/#") || !daemon->start() ||
            !daemon->waitForLine("Tessarin: starting...") || daemon->stop() != 0)
            return;
        if (!e2e::SqliteFile(daemon->databasePath()).exec(seedScript())) return;
        ready = module.plugInto(*daemon) && daemon->start() &&
                module.waitForFrames(1) && daemon->waitForLine("EnOcean");
        // Let the start settle: the first passes load the devices and read the base ID.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
};

// The CPU seconds of all the process's threads.
double processCpuSeconds(pid_t pid)
{
    double total = 0;
    for (const auto& [kind, seconds] : threadCpuSeconds(pid)) total += seconds;
    return total;
}

struct IdleCost {
    std::int64_t mainNanoseconds = 0;
    double processSeconds = 0;
};

// The main thread's and the whole process's CPU over one second with nothing to do.
IdleCost idleCostPerSecond(pid_t pid)
{
    const std::int64_t main = mainThreadNanoseconds(pid);
    const double process = processCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return {mainThreadNanoseconds(pid) - main, processCpuSeconds(pid) - process};
}

void BM_TelegramsFromSensors(benchmark::State& state)
{
    static Setup setup;
    if (!setup.ready) {
        state.SkipWithError("the daemon, broker or module did not start");
        return;
    }
    const pid_t pid = setup.daemon->pid();
    const IdleCost idleCost = idleCostPerSecond(pid);
    const std::int64_t idle = idleCost.mainNanoseconds;
    std::int64_t sent = 0, busy = 0, seconds = 0;
    double processBusy = 0;
    const size_t eventsBefore = setup.bus->count();
    std::uint8_t reading = 0;
    for (auto _ : state) {
        const std::int64_t before = mainThreadNanoseconds(pid);
        const double processBefore = processCpuSeconds(pid);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < telegramsPerSecond; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / telegramsPerSecond));
            setup.module.injectTelegram(0xA5, {0x00, 0x00, ++reading, 0x08}, firstSensor + 1 + i % sensors);
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        busy += mainThreadNanoseconds(pid) - before;
        processBusy += processCpuSeconds(pid) - processBefore;
        sent += telegramsPerSecond;
        ++seconds;
    }
    // The stragglers, for at most a few seconds, before counting what reached the bus.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (setup.bus->count() - eventsBefore < size_t(sent) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double events = double(setup.bus->count() - eventsBefore);
    state.counters["cpu_us_per_telegram"] = double(busy - idle * seconds) / 1000.0 / double(sent);
    state.counters["process_cpu_us_per_telegram"] =
        (processBusy - idleCost.processSeconds * double(seconds)) * 1e6 / double(sent);
    state.counters["idle_cpu_ms_per_s"] = double(idle) / 1e6;
    state.counters["busy_cpu_ms_per_s"] = double(busy) / 1e6 / double(seconds);
    state.counters["events_per_telegram"] = events / double(sent);
}
BENCHMARK(BM_TelegramsFromSensors)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
