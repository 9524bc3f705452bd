// Timers at scale: the idle step of the timer service with 1,000 timers loaded, rescheduling
// one after an edit, and the next trigger of each pattern over a year of start times.
#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "service/TimerService.h"
#include "timers/Timer.h"
#include "util/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-timer-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    return root;
}();

// A clock that stands still an hour before the earliest timer: nothing is ever due.
struct StillContext : TimerContext {
    explicit StillContext(DataStorage& store) : home(store) {}
    DataStorage& store() override { return home; }
    std::time_t now() const override { return 0; }
    bool isFireAlarmActive() const override { return false; }
    bool isClimoraInstalled() const override { return false; }
    DataStorage& home;
};

// 1,000 enabled timers, a quarter of each recurring pattern, at times spread over the day.
void generateTimers(int count)
{
    fs::remove_all(scratchRoot);
    fs::create_directories(fs::path(HL::Paths::database()).parent_path());
    {
        EventHub eventHub;
        DataStorage create(eventHub);
    }
    Database database(HL::CStringView(HL::Paths::database()));
    const char* patterns[] = {"weekdays", "weekends", "62", "127"};
    std::string script = "BEGIN;";
    for (int timer = 1; timer <= count; ++timer) {
        const std::string id = std::to_string(1000 + timer);
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:00", (timer / 60) % 24, timer % 60);
        script += "INSERT INTO macro (macroId) VALUES (" + id + ");INSERT INTO timer (timerId, enabled, time, pattern, "
                  "macroId) VALUES (" + id + ", 1, '" + time + "', '" + patterns[timer % 4] + "', " + id + ");";
    }
    script += "COMMIT;";
    database.exec(HL::CStringView(script));
}

struct LoadedTimers {
    LoadedTimers()
    {
        generateTimers(1000);
        store.load();
        timers.onDataRead();
    }
    EventHub eventHub;
    DataStorage store{eventHub};
    StillContext context{store};
    TimerService timers{context};
};

void BM_IdleTimerStep(benchmark::State& state)
{
    LoadedTimers loaded;
    for (auto _ : state) loaded.timers.process();
}
BENCHMARK(BM_IdleTimerStep);

void BM_RescheduleAfterEdit(benchmark::State& state)
{
    LoadedTimers loaded;
    int64_t id = 1001;
    for (auto _ : state) {
        loaded.timers.reschedule(id);
        id = id == 2000 ? 1001 : id + 1;
    }
}
BENCHMARK(BM_RescheduleAfterEdit);

// One next trigger per hour of a year, for each recurring pattern and a one-shot time.
void BM_NextTriggerOverAYear(benchmark::State& state)
{
    LoadedTimers loaded;
    const std::shared_ptr<Timer> timer = loaded.store.getTimer(1000 + state.range(0));
    const std::time_t start = 1767225600; // 2026-01-01T00:00:00Z
    for (auto _ : state) {
        for (std::time_t hour = 0; hour < 24 * 365; ++hour)
            benchmark::DoNotOptimize(timer->nextTrigger(localTime(start + hour * 3600)));
    }
    state.SetItemsProcessed(state.iterations() * 24 * 365);
}
BENCHMARK(BM_NextTriggerOverAYear)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
