// The cost of recording one report, of the write-back of a whole home in one transaction,
// and the memory that the loaded states of a home take.

#include "callback/CallbackService.h"
#include "data/devicestates/DeviceStates.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "tests/support/ScratchFolder.h"
#include "vesk/VeskService.h"

#include "bench/support/QuietStdout.h"
#include "bench/support/ResidentMemory.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int devices = 1000;

const ScratchFolder& scratch()
{
    static const ScratchFolder folder;
    // Runs once, after folder is built, since it needs the folder's path. The directories are
    // created only if setenv succeeded, and the variable has to be in place before home() migrates
    // a database.
    static const bool rooted = setenv("TESSARIN_ROOT", folder.path().c_str(), 1) == 0 &&
                               std::filesystem::create_directories(folder.path() / "var/lib/hollant/tessarin/backup");
    (void)rooted;
    return folder;
}

// A home database file of the current schema with the devices' rows; deferred writes
// wait for a flush.
std::shared_ptr<Database> home(const std::string& name)
{
    const std::string path = scratch().file(name);
    // Google Benchmark may call a benchmark function several times to settle its iteration count.
    // A file left from an earlier call would already hold the device rows, and the inserts below
    // would meet their own ids.
    std::filesystem::remove(path);
    auto db = std::make_shared<Database>(path);
    db->exec(Database::OPEN_TIME_SCRIPT);
    Migration::migrate(*db);
    std::string script = "BEGIN;";
    for (int id = 1; id <= devices; ++id)
        script += "INSERT INTO device (deviceId, model) VALUES (" + std::to_string(id) + ", 'vesk');";
    db->exec((script + "COMMIT;").c_str());
    return db;
}

// Builds the service from JSON, with the device number in the address: meter_elec of device 7 gets
// an address that ends in sv:meter_elec/ad:7_0.
VeskService service(const std::string& name, int device)
{
    return VeskService::fromJson(nlohmann::json{{"name", name},
                                                {"groups", nlohmann::json::array()},
                                                {"props", nlohmann::json::object()},
                                                {"address", "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:" +
                                                                std::to_string(device) + "_0"}});
}

// One device's four attributes, as its adapter reports them.
struct DeviceServices {
    explicit DeviceServices(int device)
        : binary(service("out_bin_switch", device)), level(service("out_lvl_switch", device)),
          meter(service("meter_elec", device)), alarm(service("alarm_fire", device))
    {
    }

    // Each of the four payloads differs from that of the round before. Round 3 sends true, 3, 3 W
    // and the tag t3; round 4 sends false, 4, 4 W and t4. The alarm keeps its event and status, so
    // its tag alone carries the change.
    void report(DeviceStates& states, int round) const
    {
        const std::string n = std::to_string(round);
        states.onEvent(binary, "evt.binary.report", R"({"serv":"out_bin_switch","type":"evt.binary.report","val_t":"bool","val":)" +
                                                        std::string(round % 2 ? "true" : "false") + "}");
        states.onEvent(level, "evt.lvl.report", R"({"serv":"out_lvl_switch","type":"evt.lvl.report","val_t":"int","val":)" + n + "}");
        states.onEvent(meter, "evt.meter.report",
                       R"({"serv":"meter_elec","type":"evt.meter.report","val_t":"float","val":)" + n +
                           R"(,"props":{"unit":"W"}})");
        states.onEvent(alarm, "evt.alarm.report",
                       R"({"serv":"alarm_fire","type":"evt.alarm.report","val_t":"str_map","val":{"event":"smoke","status":"activ"},"tags":["t)" +
                           n + R"("]})");
    }

    VeskService binary, level, meter, alarm;
};

// Holds pointers to string literals, which live as long as the process, so the table can be
// constexpr and nothing owns the text.
struct Case {
    const char* service;
    const char* type;
    const char* payload;
};

// The three shapes of filing: one value, one value per key, one value per member.
constexpr Case reports[] = {
    {"out_bin_switch", "evt.binary.report",
     R"({"serv":"out_bin_switch","type":"evt.binary.report","val_t":"bool","val":true,"props":{},"tags":[],)"
     R"("src":"zwave-ad","ver":"1","uid":"0c3b3dd8-4bd2-4b39-9a3c-3e4d6d3b2b4c","ctime":"2026-12-12T08:00:00+0000"})"},
    {"alarm_fire", "evt.alarm.report",
     R"({"serv":"alarm_fire","type":"evt.alarm.report","val_t":"str_map","val":{"event":"smoke","status":"activ"},)"
     R"("props":{},"tags":[],"src":"zwave-ad","ver":"1","uid":"0c3b3dd8-4bd2-4b39-9a3c-3e4d6d3b2b4c"})"},
    {"dev_sys", "evt.config.report",
     R"({"serv":"dev_sys","type":"evt.config.report","val_t":"str_map","val":{"1":"10","2":"20","3":"30","4":"40"},)"
     R"("props":{},"tags":[],"src":"zwave-ad","ver":"1","uid":"0c3b3dd8-4bd2-4b39-9a3c-3e4d6d3b2b4c"})"},
};

// The argument picks the row of reports. The same payload is sent on every pass, so apart from the
// first pass this is the cost of a report that repeats the last one. No flush is called in the
// loop.
void BM_OnEvent(benchmark::State& state)
{
    const Case& c = reports[state.range(0)];
    auto db = home("onevent.sqlite");
    DeviceStates states(1, db);
    const VeskService reporting = service(c.service, 1);
    for (auto _ : state) states.onEvent(reporting, c.type, c.payload);
    state.SetLabel(c.type);
}
// Both ends of DenseRange are included: 0, 1 and 2 are the three rows of reports. A row added
// there needs a higher upper end here, or it is not measured.
BENCHMARK(BM_OnEvent)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

// 1,000 devices with 4 changed attributes each, written in the one transaction of the
// database's deferred writes.
void BM_WriteBack(benchmark::State& state)
{
    auto db = home("writeback.sqlite");
    std::vector<std::unique_ptr<DeviceStates>> states;
    std::vector<DeviceServices> services;
    for (int id = 1; id <= devices; ++id) {
        // Both vectors are filled in step: index 0 belongs to device 1 and index 999 to device
        // 1000, which the reporting loop below relies on.
        states.push_back(std::make_unique<DeviceStates>(id, db));
        services.emplace_back(id);
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        // Reporting is left out of the time. The new round number changes all 4,000 values, so
        // each flush has a full home to write.
        for (int index = 0; index < devices; ++index) services[index].report(*states[index], round);
        state.ResumeTiming();
        db->deferredActions().flush();
    }
    state.counters["values"] = devices * 4;
}
// The flush may wait for the disk, which CPU time does not show, so wall time is the measure; the
// CPU column covers all threads of the process.
BENCHMARK(BM_WriteBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What 1,000 loaded devices of 4 stored values each take on the heap and in resident memory.
void BM_LoadedMemory(benchmark::State& state)
{
    QuietStdout quiet;
    auto db = home("memory.sqlite");
    {
        // The writers live in their own block: their states are flushed to the file and then
        // freed, so that they are not in the heap when the measuring starts.
        std::vector<std::unique_ptr<DeviceStates>> writers;
        for (int id = 1; id <= devices; ++id) {
            writers.push_back(std::make_unique<DeviceStates>(id, db));
            DeviceServices(id).report(*writers.back(), 1);
        }
        db->deferredActions().flush();
    }
    double heapBytes = 0;
    long residentGrowth = 0;
    for (auto _ : state) {
        // Gives the memory freed by the writers back to the system. Otherwise the loaded states
        // could fill pages that are still resident, and the growth would look too small.
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const long residentBefore = residentKiB();
        std::vector<std::unique_ptr<DeviceStates>> loaded;
        // One allocation for the pointers, so the vector does not regrow during the load. These
        // pointers, 8 bytes per device on a 64-bit system, are part of the heap figure.
        loaded.reserve(devices);
        for (int id = 1; id <= devices; ++id) loaded.push_back(std::make_unique<DeviceStates>(id, db));
        // Has to be read while loaded is still in scope, since the states are freed at the end of
        // the pass.
        heapBytes = static_cast<double>(mallinfo2().uordblks - heapBefore);
        residentGrowth = residentKiB() - residentBefore;
    }
    state.counters["heap_bytes_per_device"] = heapBytes / devices;
    state.counters["heap_kib_total"] = heapBytes / 1024;
    state.counters["rss_kib_growth"] = static_cast<double>(residentGrowth);
    state.counters["rss_kib"] = static_cast<double>(residentKiB());
}
// The counters keep the values of the last pass only, so one pass is enough.
BENCHMARK(BM_LoadedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
