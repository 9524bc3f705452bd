// The daemon's services with 1,000 Vesk devices, each on a thing of its own: the start up to
// the first pass of the main loop, and the road of one adapter report from the MQTT intake to
// the queued change notification, for a report that changes a value and for one of an
// address no driver owns. Run it under the lock of the daemon's port, as the daemon's
// WebSocket server starts with the services:
//   flock /tmp/tessarin-e2e-1989.lock ./vesk_road_bench
#include "bench/vesk/AllocationCount.h"
#include "bench/support/ResidentMemory.h"
#include "data/database.h"
#include "service/service.h"
#include "util/Memory.h"
#include "util/Paths.h"
#include "util/log.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int deviceCount = 1000;


long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string serviceJson(int node, const char* name)
{
    return std::string(R"({"name":")") + name + R"(","address":"/rt:dev/rn:zw/ad:1/sv:)" + name + "/ad:" +
           std::to_string(node) + R"(_0","groups":["ch_1"],"props":{"sup_units":["C","W","kWh"]},"interfaces":[]})";
}

// A thing of three services and its device per node, written before the services start. The
// inclusion reports carry every product member, as the adapter sends them.
void seedDatabase()
{
    std::string script = "BEGIN;INSERT INTO TechnologyAdapter (adapterName) VALUES ('zwave-ad');";
    for (int node = 1; node <= deviceCount; ++node) {
        const std::string id = std::to_string(node);
        const std::string report = R"({"serv":"zwave-ad","type":"evt.thing.inclusion_report","val_t":"object","val":{)"
                                   R"("address":")" + id + R"(","comm_tech":"zw","device_id":"SN-)" + id +
                                   R"(","hw_ver":"3","manufacturer_id":"0086","power_source":"ac",)"
                                   R"("product_hash":"zw_134_3_96","product_id":"0060","product_name":"Plug",)"
                                   R"("prop_set":{},"security":"secure","sw_ver":"1.2",)"
                                   R"("tech_specific_props":{"is_listening":"true"},"wakeup_interval":"-1","services":[)" +
                                   serviceJson(node, "out_bin_switch") + "," + serviceJson(node, "meter_elec") + "," +
                                   serviceJson(node, "sensor_temp") + "]}}";
        script += "INSERT INTO Thing (thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime, "
                  "updateTime) VALUES (" + id + ", (SELECT max(adapterId) FROM TechnologyAdapter), '" + id +
                  "', 'pt:j1/mt:evt/rt:ad/rn:zw/ad:1', '" + report + "', 1700000000, 1700000000);"
                  "INSERT INTO device (deviceId, model, thingId, veskGroup) VALUES (" + id + ", 'vesk', " + id +
                  ", 'ch_1');";
    }
    script += "COMMIT;";
    service().dataStorage.getDatabase()->exec(HL::CStringView(script));
}

void prepareRoot()
{
    char folder[] = "/tmp/vesk-road-bench-XXXXXX";
    const std::string root = mkdtemp(folder);
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    setenv("MQTT_URL", "tcp://127.0.0.1:9", 1); // nothing listens: the client only retries
    fs::create_directories(HL::Paths::backupFolder());
    fs::create_directories(fs::path(HL::Paths::configScratch()).parent_path());
}

// The services are built once per process: the first run measures the start, and seeds the
// database for it in a process of its own (see main).
void BM_StartWithThousandDevices(benchmark::State& state)
{
    state.counters["rss_before_kib"] = double(residentKiB());
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Service& services = service();
        services.dataStorage.load();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["devices"] = double(service().dataStorage.devices().size());
    state.counters["peak_rss_kib"] = double(peakResidentKiB());
    state.counters["heap_in_use_kib"] = double(mallinfo2().uordblks / 1024);
}

void report(benchmark::State& state, const std::string& topic, bool alternate)
{
    HL::setLogLevel(HL::LogLevel::warn);
    VeskHandler& handler = service().veskHandler;
    // As an adapter sends them: with creation time, source and identifier.
    const std::string head = R"({"ctime":"2026-12-12T02:00:00+0100","props":{"unit":"C"},"serv":"sensor_temp",)"
                             R"("src":"zwave-ad","tags":[],"type":"evt.sensor.report",)"
                             R"("uid":"2f1d0c8e-7a4b-4c1d-9e2f-0a1b2c3d4e5f","val":)";
    const std::string payloads[2] = {head + R"(21.5,"val_t":"float","ver":"1"})",
                                     head + R"(22.5,"val_t":"float","ver":"1"})"};
    std::size_t turn = 0;
    const long before = threadAllocations();
    for (auto _ : state) {
        handler.onMqttMessage(HL::StringView(topic), HL::StringView(payloads[turn]));
        if (alternate) turn ^= 1;
    }
    state.counters["allocations_per_report"] =
        benchmark::Counter(double(threadAllocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_ReportThatChangesAValue(benchmark::State& state)
{
    report(state, "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:500_0", true);
}

void BM_ReportOfAnAddressNoDriverOwns(benchmark::State& state)
{
    report(state, "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:5000_0", false);
}

BENCHMARK(BM_StartWithThousandDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportThatChangesAValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportOfAnAddressNoDriverOwns)->Unit(benchmark::kMicrosecond);

} // namespace

// The database is seeded by a first process that builds the services once and leaves; the
// measured process then starts on that file.
int main(int argc, char** argv)
{
    if (!std::getenv("VESK_ROAD_BENCH_SEEDED")) {
        prepareRoot();
        HL::setLogLevel(HL::LogLevel::warn);
        seedDatabase();
        setenv("VESK_ROAD_BENCH_SEEDED", "1", 1);
        std::fflush(nullptr);
        execv("/proc/self/exe", argv);
        return 1;
    }
    // The heap as the daemon sets it up.
    HL::configureHeap();
    HL::setLogLevel(HL::LogLevel::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
