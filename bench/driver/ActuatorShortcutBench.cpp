// A shortcut that switches 50 taught-in relay actuators, run through the daemon from the app:
// the time from the request until the module has the last of the 50 switch telegrams, and the
// daemon's main-thread CPU per telegram. The module answers each telegram at once; after each
// run the actuators report their new state, so that no retry of the run is pending.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../support/MainThreadCpu.h"
#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/EnOceanModule.h"
#include "harness/SqliteFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int actuators = 50;
// Device i sends from firstActuator + i, so the range in use is 0x01C00001 to 0x01C00032.
constexpr std::uint32_t firstActuator = 0x01C00000;

// Taught-in "FSR61" actuators, each with its own sender offset 1 to 50.
std::string seedScript()
{
    // One transaction for the whole seed. The script creates no tables, so the database must
    // already have its schema.
    std::string script = "BEGIN;";
    for (int i = 1; i <= actuators; ++i) {
        // Eight hex digits and the terminating zero.
        char address[9];
        std::snprintf(address, sizeof address, "%08X", firstActuator + i);
        const std::string id = std::to_string(i);
        script += "INSERT INTO device (deviceId, model) VALUES (" + id + ", 'FSR61');";
        script += "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" + id +
                  ", 'deviceAddr', '" + address + "'), (" + id + ", 'offset', '" + id + "');";
    }
    return script + "COMMIT;";
}

json shortcutOf(const char* power)
{
    // The keys are the device IDs of seedScript() as strings, "1" to "50", so the two loops must
    // cover the same range.
    json devices = json::object();
    for (int i = 1; i <= actuators; ++i) devices[std::to_string(i)] = {{"power", power}};
    return {{"cmd", "add"}, {"component", "shortcut"}, {"id", nullptr}, {"param", {{"action", {{"device", devices}}}}}};
}

// The broker is declared first so that it is destroyed last, after the daemon built on it. The
// daemon is a pointer because it is constructed once the broker runs.
struct Setup {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::Daemon> daemon;
    e2e::EnOceanModule module;
    e2e::AppClient app;
    // Index 0 holds the ID of the "on" shortcut, index 1 that of the "off" one, both as the
    // daemon's answers gave them.
    std::int64_t shortcuts[2] = {0, 0};
    // Set as the last step of the constructor, so an early return leaves it false.
    bool ready = false;

    Setup()
    {
        if (!broker.start()) return;
        daemon = std::make_unique<e2e::Daemon>(broker);
        // A first run, stopped cleanly, comes before the seeding: the rows go in while no daemon
        // runs, and the second start finds them.
        if (!daemon->start() || !daemon->waitForLine("Tessarin: starting...") || daemon->stop() != 0) return;
        if (!e2e::SqliteFile(daemon->databasePath()).exec(seedScript())) return;
        if (!module.plugInto(*daemon) || !daemon->start() || !daemon->waitForLine("EnOcean: Base address") ||
            !app.connect())
            return;
        for (int i = 0; i < 2; ++i) {
            json add = shortcutOf(i == 0 ? "on" : "off");
            const auto answer = app.request(add);
            if (!answer) return;
            shortcuts[i] = e2e::field(*answer, "/msg/data/param/id").get<std::int64_t>();
        }
        ready = true;
    }
};

// Other frames from the daemon also reach the module, so the packet type and the first data byte
// are both checked; the empty test must precede data[0].
bool isSwitchTelegram(const e2e::Bytes& frame)
{
    const e2e::Bytes data = e2e::EnOceanModule::dataOf(frame);
    return e2e::EnOceanModule::typeOf(frame) == e2e::EnOceanModule::radioErp1 && !data.empty() && data[0] == 0xF6;
}

void BM_ShortcutSwitchesActuators(benchmark::State& state)
{
    static Setup setup;
    if (!setup.ready) return state.SkipWithError("the daemon, broker or module did not start");
    const pid_t pid = setup.daemon->pid();
    std::int64_t cpu = 0, telegrams = 0;
    int run = 0;
    for (auto _ : state) {
        // Runs alternate on, off, so each asks for the opposite of the last reported state. Six
        // runs end with an off, and a repetition on the same static setup starts with a change
        // again.
        const bool on = run++ % 2 == 0;
        // Frames of the start and of earlier runs lie below this index and are not counted.
        const std::size_t before = setup.module.frameCount();
        const std::int64_t cpuBefore = mainThreadNanoseconds(pid);
        const Clock::time_point start = Clock::now();
        // A named object, as its requestId is read back after the submit.
        json set = {{"cmd", "set"}, {"component", "shortcut"}, {"id", setup.shortcuts[on ? 0 : 1]}, {"param", 5}};
        setup.app.submit(set);
        std::size_t sent = 0;
        while (sent < actuators && Clock::now() - start < std::chrono::seconds(30)) {
            const auto frames = setup.module.frames();
            // The count restarts because each pass goes through the run's frames again from
            // `before`.
            sent = 0;
            for (std::size_t i = before; i < frames.size(); ++i) sent += isSwitchTelegram(frames[i]);
            // Waits for one frame beyond the snapshot; the 50 ms limit lets the loop recheck its
            // 30 s deadline.
            if (sent < actuators) setup.module.waitForFrames(frames.size() + 1, std::chrono::milliseconds(50));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpu += mainThreadNanoseconds(pid) - cpuBefore;
        telegrams += std::int64_t(sent);
        if (sent < actuators) return state.SkipWithError("not every actuator was switched");
        // The actuators report their new state, which ends the retries of the run.
        state.PauseTiming();
        for (int i = 1; i <= actuators; ++i)
            setup.module.injectTelegram(0xF6, {std::uint8_t(on ? 0x70 : 0x50)}, firstActuator + std::uint32_t(i));
        setup.module.waitUntilSent();
        setup.app.waitForResponse(set["requestId"]);
        // Gives the daemon time to work off the reports before the next run takes its frame count
        // and CPU reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.ResumeTiming();
    }
    // Nanoseconds to microseconds: 3,000,000 ns over 300 telegrams gives 10. A run short of 50
    // returns earlier, so the divisor is not zero here.
    state.counters["cpu_us_per_telegram"] = double(cpu) / 1000.0 / double(telegrams);
}
BENCHMARK(BM_ShortcutSwitchesActuators)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
