/*
 * Times three kinds of database work on files in a scratch folder: creating the schema in an empty
 * file, migrating a filled version 1 home, and flushing a batch of deferred property writes.
 * scratch() has to be called before a migration runs, because its first call also points
 * TESSARIN_ROOT at the folder; the benchmarks do so when they ask for their file's path.
 * Preparation repeated in the loops sits between PauseTiming and ResumeTiming, so the figures hold
 * the opening and migrating, or the flush alone. Each benchmark ends by reporting the peak memory
 * of the process.
 */
#include "callback/CallbackService.h"
#include "data/database/StoredProperties.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "tests/support/ScratchFolder.h"

#include "bench/support/QuietStdout.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The backup before the large step lands in the scratch folder, not under /var.
const ScratchFolder& scratch()
{
    static const ScratchFolder folder;
    static const bool rooted = setenv("TESSARIN_ROOT", folder.path().c_str(), 1) == 0 &&
                               std::filesystem::create_directories(folder.path() / "var/lib/hollant/tessarin");
    (void)rooted;
    return folder;
}

void reportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    // ru_maxrss is the highest resident size since the process started, in KiB on Linux, and never
    // falls. A benchmark that runs after a hungrier one shows that earlier peak; run it alone with
    // a filter to get its own.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kB"] = static_cast<double>(usage.ru_maxrss);
}

std::unique_ptr<Database> openConfigured(const std::string& path, CallbackService* callbacks = nullptr)
{
    auto db = std::make_unique<Database>(path, callbacks);
    db->exec(Database::OPEN_TIME_SCRIPT);
    return db;
}

void BM_CreateSchemaInEmptyFile(benchmark::State& state)
{
    const std::string path = scratch().file("empty.sqlite");
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        // After the first pass the path holds a finished database, and migrate() would find the
        // schema already made. Where there is no file, remove() just returns false.
        std::filesystem::remove(path);
        state.ResumeTiming();
        // db lives for one pass, so closing it is timed too, and the file is closed before the
        // next pass removes it.
        auto db = openConfigured(path);
        if (!Migration::migrate(*db)) state.SkipWithError("migration failed");
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_CreateSchemaInEmptyFile)->Unit(benchmark::kMillisecond);

// A version-1 home of 500 devices across the five rooms: 250 Z-Wave devices with their
// node numbers (a network holds at most 232 to 255 nodes) and 250 radio devices with
// their addresses; each with a level, a power state, a stale alarm state, app data and
// a setting in the first house mode's macro.
void buildVersion1Home(const std::string& path)
{
    auto db = openConfigured(path);
    Migration::migrateTo(*db, 1);
    std::string script = "BEGIN;";
    for (int device = 1; device <= 500; ++device) {
        const std::string id = std::to_string(device);
        script += "INSERT INTO device (deviceId, model, funct, roomId) VALUES (" + id + ", 'zwave', 'lighting', " +
                  std::to_string(device % 5 + 1) + ");";
        const bool zwave = device <= 250;
        // Device 250 gets zwaveNodeID 250; device 251 gets deviceAddr 0x0180A300 + 251, written in
        // decimal as 25207803.
        script += "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" + id + ", '" +
                  (zwave ? "zwaveNodeID" : "deviceAddr") + "', '" + std::to_string(zwave ? device : 0x0180A300 + device) +
                  "'), (" + id + ", 'dimValue', '40'), (" + id + ", 'power', 'on'), (" + id + ", 'smoke', 'false');";
        script += "INSERT INTO clientdevicedata (deviceId, dataName, dataValue) VALUES (" + id + ", 'name', 'Lamp " +
                  id + "');";
        script += "INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (1, " + id +
                  ", '{\"power\":\"on\"}');";
    }
    script += "COMMIT;";
    db->exec(script);
}

void BM_MigrateVersion1HomeWith500Devices(benchmark::State& state)
{
    const std::string fixture = scratch().file("version1.sqlite");
    const std::string path = scratch().file("migrating.sqlite");
    QuietStdout quiet;
    buildVersion1Home(fixture);
    for (auto _ : state) {
        state.PauseTiming();
        // The last pass migrated its copy, so each pass starts from the untouched version 1
        // fixture again.
        std::filesystem::copy_file(fixture, path, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto db = openConfigured(path);
        if (!Migration::migrate(*db)) state.SkipWithError("migration failed");
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_MigrateVersion1HomeWith500Devices)->Unit(benchmark::kMillisecond);

void BM_DeferredFlushOf1000PropertyChanges(benchmark::State& state)
{
    const std::string path = scratch().file("live.sqlite");
    std::filesystem::remove(path);
    // Declared before db, so that it is destroyed after the database that was given its address.
    CallbackService callbacks;
    auto db = std::shared_ptr<Database>(openConfigured(path, &callbacks));
    {
        QuietStdout quiet;
        Migration::migrate(*db);
    }
    db->exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
             " INSERT INTO device (deviceId, model) SELECT i, 'vesk' FROM n; COMMIT;");
    std::vector<StoredProperties> devices;
    for (int id = 1; id <= 100; ++id) devices.emplace_back(db, StoredProperties::Table::device, id);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (auto& device : devices) {
            // The round number makes each of the 100 x 10 values differ from the one set a pass
            // earlier, so none of the 1,000 changes is a repeat.
            for (int name = 0; name < 10; ++name) device.setInt("p" + std::to_string(name), round);
        }
        state.ResumeTiming();
        db->deferredActions().flush();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    reportPeakMemory(state);
}
BENCHMARK(BM_DeferredFlushOf1000PropertyChanges)->Unit(benchmark::kMillisecond);

} // namespace
