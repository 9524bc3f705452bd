// The daemon's services with 1,000 Vesk devices, each on a thing of its own: the start up to
// the first pass of the main loop; the road of one adapter report from the MQTT intake to
// the queued change notification, for a report that changes a value (of a device in no room
// and of one in a room) and for one of an address no driver owns; an adapter's inclusion
// report of a new node (8 services, 4 groups) to its thing and devices committed and
// announced, and a newer report of a known node to its drivers re-configured; and a shortcut
// request whose macro commands 100 of the devices in 20 rooms, from the request to the last
// queued command. Run it under the lock of the daemon's
// port, as the daemon's WebSocket server starts with the services:
//   flock /tmp/tessarin-e2e-1989.lock ./vesk_road_bench
#include "bench/vesk/AllocationCount.h"
#include "bench/support/ContainerRoot.h"
#include "harness/InProcessContainer.h"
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
// The shortcut's macro switches the first 100 devices, 5 in each of 20 rooms, and sets a
// heating target in each room.
constexpr int macroDevices = 100;
constexpr int macroRooms = 20;
constexpr int firstMacroRoom = 100;
constexpr const char* shortcutRequest =
    R"({"type":"cmd.ls7.request","serv":"tessarin","val_t":"object","ver":"1","src":"bench",)"
    R"("resp_to":"pt:j1/mt:rsp/rt:app/rn:bench/ad:1","val":{"cmd":"set","component":"shortcut","id":7,"param":null}})";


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

// A thing of three services and its device per node, the rooms and the shortcut's macro,
// written before the services start. The inclusion reports carry every product member, as
// the adapter sends them.
void seedDatabase()
{
    std::string script = "BEGIN;INSERT INTO TechnologyAdapter (adapterName) VALUES ('zwave-ad');"
                         "INSERT INTO macro (macroId) VALUES (700);"
                         "INSERT INTO shortcut (shortcutId, macroId) VALUES (7, 700);";
    for (int room = firstMacroRoom; room < firstMacroRoom + macroRooms; ++room) {
        const std::string id = std::to_string(room);
        script += "INSERT INTO room (roomId, roomType, outside) VALUES (" + id + ", 'living', 0);"
                  "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES (700, " + id +
                  R"(, '{"heating":{"desired":21}}');)";
    }
    for (int node = 1; node <= deviceCount; ++node) {
        const std::string id = std::to_string(node);
        const bool inMacro = node <= macroDevices;
        const std::string room = inMacro ? std::to_string(firstMacroRoom + node % macroRooms) : "NULL";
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
                  "INSERT INTO device (deviceId, model, roomId, thingId, veskGroup) VALUES (" + id + ", 'vesk', " +
                  room + ", " + id + ", 'ch_1');";
        if (inMacro)
            script += "INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (700, " + id +
                      R"(, '{"power":"on"}');)";
    }
    script += "COMMIT;";
    e2e::inProcessContainer().dataStorage.getDatabase()->exec(HL::CStringView(script));
}

// The services are built once per process: the first run measures the start, and seeds the
// database for it in a process of its own (see main).
void BM_StartWithThousandDevices(benchmark::State& state)
{
    state.counters["rss_before_kib"] = double(residentKiB());
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Service& services = e2e::inProcessContainer();
        services.dataStorage.load();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["devices"] = double(e2e::inProcessContainer().dataStorage.devices().size());
    state.counters["peak_rss_kib"] = double(peakResidentKiB());
    state.counters["heap_in_use_kib"] = double(mallinfo2().uordblks / 1024);
}

// The services with the home model loaded, also when the start's benchmark was filtered out.
Service& loadedServices()
{
    Service& services = e2e::inProcessContainer();
    if (!services.dataStorage.isLoaded()) services.dataStorage.load();
    return services;
}

void report(benchmark::State& state, const std::string& topic, bool alternate)
{
    HL::setLogLevel(HL::LogLevel::warn);
    VeskHandler& handler = loadedServices().veskHandler;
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

// Device 50 is in a room: its temperature also changes the room's, which the room announces
// to the app and on the bus.
void BM_ReportThatChangesARoomValue(benchmark::State& state)
{
    report(state, "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:50_0", true);
}

void BM_ReportOfAnAddressNoDriverOwns(benchmark::State& state)
{
    report(state, "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:5000_0", false);
}

// An inclusion report of a node with 8 services in 4 groups, as an adapter sends it.
std::string inclusionReport(int node, const char* productName)
{
    const std::string id = std::to_string(node);
    const auto entry = [&](const char* name, int group) {
        return std::string(R"({"name":")") + name + R"(","address":"/rt:dev/rn:zw/ad:1/sv:)" + name + "/ad:" + id +
               "_" + std::to_string(group) + R"(","groups":["ch_)" + std::to_string(group) +
               R"("],"enabled":true,"props":{"sup_units":["C","W","kWh"],"sup_components":["red","green","blue"]},)"
               R"("interfaces":[{"msg_t":"cmd.meter.get_report"}]})";
    };
    return R"({"ctime":"2026-12-12T02:00:00+0100","serv":"zwave-ad","src":"zwave-ad","tags":[],)"
           R"("type":"evt.thing.inclusion_report","uid":"2f1d0c8e-7a4b-4c1d-9e2f-0a1b2c3d4e5f","val_t":"object",)"
           R"("ver":"1","val":{"address":")" + id + R"(","product_hash":"zw_1_2_3","product_name":")" + productName +
           R"(","manufacturer_id":"1","comm_tech":"zw","hw_ver":"1","power_source":"battery","product_id":"3",)"
           R"("prop_set":{},"security":"s2","device_id":"ab12","sw_ver":"2.1","tech_specific_props":{},)"
           R"("wakeup_interval":"3600","groups":["ch_0","ch_1","ch_2","ch_3"],"services":[)" + entry("out_bin_switch", 0) +
           "," + entry("meter_elec", 0) + "," + entry("sensor_temp", 1) + "," + entry("sensor_lumin", 1) + "," +
           entry("battery", 2) + "," + entry("door_lock", 2) + "," + entry("color_ctrl", 3) + "," +
           entry("sensor_humid", 3) + "]}}";
}

constexpr const char* adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";

// Every iteration includes another node; the model grows by one thing and four devices each time.
void BM_InclusionOfANewNode(benchmark::State& state)
{
    HL::setLogLevel(HL::LogLevel::warn);
    VeskHandler& handler = loadedServices().veskHandler;
    int node = 100000;
    const std::size_t before = e2e::inProcessContainer().dataStorage.devices().size();
    std::string payload = inclusionReport(node, "Multi");
    const long allocations = threadAllocations();
    for (auto _ : state) {
        handler.onMqttMessage(HL::StringView(adapterEvents), HL::StringView(payload));
        state.PauseTiming();
        payload = inclusionReport(++node, "Multi");
        state.ResumeTiming();
    }
    state.counters["allocations_per_inclusion"] =
        benchmark::Counter(double(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
    state.counters["devices_added"] = double(e2e::inProcessContainer().dataStorage.devices().size() - before);
}

// The same node reported again with another product name each time: its row, its services and
// its four devices' drivers follow the report.
void BM_UpdateOfAKnownNode(benchmark::State& state)
{
    HL::setLogLevel(HL::LogLevel::warn);
    VeskHandler& handler = loadedServices().veskHandler;
    const std::string reports[2] = {inclusionReport(200000, "Before"), inclusionReport(200000, "After")};
    handler.onMqttMessage(HL::StringView(adapterEvents), HL::StringView(reports[0]));
    std::size_t turn = 1;
    const long allocations = threadAllocations();
    for (auto _ : state) {
        handler.onMqttMessage(HL::StringView(adapterEvents), HL::StringView(reports[turn]));
        turn ^= 1;
    }
    state.counters["allocations_per_update"] =
        benchmark::Counter(double(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
}

// The shortcut request over the bus, through the request layer, the macro's 20 room entries and
// its plan, to 100 queued switch commands and the response.
void BM_ShortcutOverHundredDevicesInTwentyRooms(benchmark::State& state)
{
    HL::setLogLevel(HL::LogLevel::warn);
    Service& services = loadedServices();
    const HL::StringView topic("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1");
    const HL::StringView payload(shortcutRequest);
    const long allocations = threadAllocations();
    // As the MQTT client hands a message to each of its handlers, and the next pass of the
    // main loop takes the queued request.
    for (auto _ : state) {
        services.veskHandler.onMqttMessage(topic, payload);
        services.messageTranceiver.onVeskRequest(topic, payload);
        services.messageHandler.processRequests();
    }
    state.counters["allocations_per_run"] =
        benchmark::Counter(double(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartWithThousandDevices)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportThatChangesAValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportThatChangesARoomValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportOfAnAddressNoDriverOwns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InclusionOfANewNode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateOfAKnownNode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortcutOverHundredDevicesInTwentyRooms)->Unit(benchmark::kMicrosecond);

} // namespace

// The database is seeded by a first process that builds the services once and leaves; the
// measured process then starts on that file.
int main(int argc, char** argv)
{
    if (!std::getenv("VESK_ROAD_BENCH_SEEDED")) {
        prepareContainerRoot("vesk-road-bench");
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
