// Start-up cost of the home model: opening the database and loading a large generated home,
// in time and resident memory.
#include "data/database.h"
#include "data/database/FileCheck.h"
#include "data/database/ParentlessRows.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "util/Paths.h"
#include "util/log.h"

#include "bench/support/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-store-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    return root;
}();

// A home of `areas` areas with two properties each and `rooms` rooms spread over them.
void generateHome(int areas, int rooms)
{
    fs::remove_all(scratchRoot);
    fs::create_directories(fs::path(HL::Paths::database()).parent_path());
    {
        EventHub eventHub;
        DataStorage create(eventHub);
    }
    Database database(HL::CStringView(HL::Paths::database()));
    std::string script = "BEGIN;";
    for (int area = 1; area <= areas; ++area) {
        const std::string id = std::to_string(1000 + area);
        script += "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (" + id
            + ", (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat " + id + "');"
            + "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (" + id + ", 'hNumber', '" + id
            + "a');" + "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (" + id
            + ", 'transNr', '" + id + "');";
    }
    for (int room = 1; room <= rooms; ++room)
        script += "INSERT INTO room (roomType, outside, areaId) VALUES ('living', 0, " + std::to_string(1000 + 1 + room % areas)
            + ");";
    script += "COMMIT;";
    database.exec(HL::CStringView(script));
}

// One store, as the daemon has: its first load at start, every later one a reload (as after a
// restore), each emptying the model before it reads the database again.
void BM_LoadHome(benchmark::State& state)
{
    const int areas = int(state.range(0));
    const int rooms = int(state.range(1));
    generateHome(areas, rooms);
    HL::setLogLevel(HL::LogLevel::error);
    EventHub eventHub;
    DataStorage store(eventHub);
    long loaded = 0;
    for (auto _ : state) {
        store.load();
        loaded = residentKiB();
        benchmark::DoNotOptimize(store.rooms().size());
    }
    state.counters["rooms"] = double(store.rooms().size());
    state.counters["areas"] = double(store.areas().size());
    // The whole process, as the daemon's own figure would be right after its first load.
    state.counters["rss_kib_loaded"] = double(loaded);
    store.clear();
}

BENCHMARK(BM_LoadHome)->Args({100, 300})->Args({300, 1000})->Unit(benchmark::kMillisecond);

// The start's check of the whole file, on a connection of its own, after a whole load: what a
// start pays to find damage on the pages its load does not read.
void BM_StartCheck(benchmark::State& state)
{
    generateHome(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const FileCheck check = checkFile(HL::Paths::database(), FileCheck::Depth::structure);
        if (check.finding != FileCheck::Finding::sound) state.SkipWithError(check.said.c_str());
    }
    state.counters["file_kib"] = double(fs::file_size(HL::Paths::database()) / 1024);
}

BENCHMARK(BM_StartCheck)->Args({100, 300})->Args({300, 1000})->Unit(benchmark::kMillisecond);

// The start's look for rows whose parent is gone, on a connection of its own, before the load:
// what the start of a sound file pays for the mend, which then writes nothing.
void BM_ParentlessLook(benchmark::State& state)
{
    generateHome(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        if (holdsParentlessRows(HL::Paths::database())) state.SkipWithError("the home holds rows whose parent is gone");
}
BENCHMARK(BM_ParentlessLook)->Args({100, 300})->Args({300, 1000})->Unit(benchmark::kMillisecond);

} // namespace
