// The retry step of the main loop with 1,000 devices waiting for their reports: its cost on a
// pass where nothing is due, and per re-send. The devices have no driver, so a re-send is the
// service's own work (log lines included, to /dev/null) without a driver's message.
#include "service/RetryService.h"

#include "../support/QuietStdout.h"
#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "util/Paths.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int deviceCount = 1000;
constexpr std::int64_t second = 1'000'000'000;

const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-retry-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    // Refused by the MQTT library: the endpoint never connects.
    setenv("MQTT_URL", "none://", 1);
    return root;
}();

std::int64_t clockNow = 1000 * second;
std::int64_t benchClock() { return clockNow; }

// The link held commands wait for, with the answers of its far end as a benchmark gives them.
struct BenchLink final : CommandLink {
    bool ready = true;
    std::uint64_t written = 0;
    std::uint64_t answered = 0;
    bool isReady() const override { return ready; }
    std::uint64_t writes() const override { return written; }
    std::uint64_t answeredThrough() const override { return answered; }
    std::uint64_t settledThrough() const override { return answered; }
    // A frame written after every held command, and its answer.
    void answerNewFrame() { answered = ++written; }
};

// A home of 1,000 switches on one Z-Wave thing, loaded, with the retry service beside it.
struct Home {
    Home()
    {
        fs::remove_all(scratchRoot);
        fs::create_directories(fs::path(HL::Paths::database()).parent_path());
        // The test environment has no driver for the model "switch".
        storage = std::make_unique<DataStorage>(eventHub, &callbacks, &DeviceTestEnvironment::environment());
        std::string script = "BEGIN;INSERT INTO TechnologyAdapter(adapterId, adapterName) VALUES (101, 'zwave-ad');"
                             "INSERT INTO Thing(thingId, adapterId, address, inclusionTopic, inclusionReport, "
                             "inclusionTime, updateTime) VALUES (1, 101, '4', '', '{}', 0, 0);";
        for (int id = 1; id <= deviceCount; ++id)
            script += "INSERT INTO device(deviceId, model, thingId, veskGroup) VALUES (" + std::to_string(id) +
                      ", 'switch', 1, 'ch_" + std::to_string(id) + "');";
        script += "COMMIT;";
        storage->getDatabase()->exec(HL::CStringView(script));
        storage->load();
        veskHandler = std::make_unique<VeskHandler>(*storage, eventHub);
        retries = std::make_unique<RetryService>(callbacks, *storage, *veskHandler, link);
        HL::setLogLevel(HL::LogLevel::info);
    }
    ~Home()
    {
        retries.reset();
        veskHandler.reset();
        storage->clear();
        storage.reset();
        fs::remove_all(scratchRoot);
    }

    // Every device gets a new expectation at the current time.
    void expectAll()
    {
        for (const auto& [id, device] : storage->devices())
            retries->expect(*device, RetryValue::switching(true), CommandResult(true));
    }

    QuietStdout quiet;
    BenchLink link;
    CallbackService callbacks{&benchClock};
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    std::unique_ptr<VeskHandler> veskHandler;
    std::unique_ptr<RetryService> retries;
};

void BM_ProcessDueNothingDue(benchmark::State& state)
{
    Home home;
    home.expectAll();
    for (auto _ : state) home.retries->processDue();
}
BENCHMARK(BM_ProcessDueNothingDue);

// Every pass re-sends one command: all 1,000 entries are due at once, and are expected
// anew once each has had its re-send.
void BM_ProcessDueResend(benchmark::State& state)
{
    Home home;
    int dueLeft = 0;
    for (auto _ : state) {
        if (dueLeft == 0) {
            state.PauseTiming();
            home.expectAll();
            clockNow += 600 * second;
            dueLeft = deviceCount;
            state.ResumeTiming();
        }
        home.retries->processDue();
        --dueLeft;
    }
}
BENCHMARK(BM_ProcessDueResend);

// A pass while the link is down and the first devices' commands wait for it, the rest for
// their reports: its cost must not grow with the number held.
void BM_ProcessDueWhileHeld(benchmark::State& state)
{
    Home home;
    home.expectAll();
    home.link.ready = false;
    const auto held = static_cast<std::int64_t>(state.range(0));
    for (std::int64_t id = 1; id <= held; ++id)
        home.retries->expect(*home.storage->getDevice(id), RetryValue::dimming(50), CommandResult::awaitingLink());
    for (auto _ : state) home.retries->processDue();
}
BENCHMARK(BM_ProcessDueWhileHeld)->Arg(0)->Arg(8)->Arg(98);

// A pass in which the link answers while the first devices' commands are held for it, the rest
// wait for their reports: the answer releases every held command, and the pass sends the first.
// Before each pass the commands are held again, so that every pass meets as many.
void BM_ProcessDueAnswered(benchmark::State& state)
{
    Home home;
    home.expectAll();
    const auto held = static_cast<std::int64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        home.link.ready = false;
        for (std::int64_t id = 1; id <= held; ++id)
            home.retries->expect(*home.storage->getDevice(id), RetryValue::dimming(50), CommandResult::awaitingLink());
        home.link.ready = true;
        home.link.answerNewFrame();
        state.ResumeTiming();
        home.retries->processDue();
    }
}
BENCHMARK(BM_ProcessDueAnswered)->Arg(0)->Arg(8)->Arg(98);

} // namespace
