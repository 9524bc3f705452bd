// A fire run over a home of 1,000 devices in 100 areas: the main thread's CPU from one
// detector's smoke report to the last siren command (area delay 0, so the report escalates
// at once and every group is switched), and for the way back to ready after a client's
// "ready" and every siren's report that it stopped.
//
// The devices have test drivers (the commands are recorded, not sent): the service's own
// cost, without the bus. Each notification is written as the tranceiver writes it. Under
//   valgrind --tool=callgrind --collect-atstart=no ./firealarm_service_bench --benchmark_filter=NAME
// only the reports are counted: the instructions per report are the total over the
// iterations (20 fire runs, 1,000 reports during a fire).
#include "bench/support/QuietStdout.h"
#include "bench/support/ResidentMemory.h"
#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "tests/FireAlarm/AlarmProcess.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/RequestCapture.h"
#include "util/Json.h"
#include "util/Paths.h"
#include "util/log.h"
#include "vesk/VeskAlarmState.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int deviceCount = 1000;
constexpr int areaCount = 100;

const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-firealarm-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    // Refused by the MQTT library: the endpoint never connects, its messages stay queued.
    setenv("MQTT_URL", "none://", 1);
    return root;
}();

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Does with each notification what the tranceiver does (its data written once, the bus text
// and the one frame all clients share written around it) and counts them and their bytes:
// one notification per input is the aim.
struct CountingNotifier : ServiceNotifier {
    void broadcast(Notify& notify) override
    {
        const std::string& data = notify.dataText();
        const std::string bus = Notify::toVeskText(data);
        const std::string frame = Notify::envelopeText(data);
        benchmark::DoNotOptimize(bus.data());
        benchmark::DoNotOptimize(frame.data());
        busBytes += int64_t(bus.size());
        frameBytes += int64_t(frame.size());
        ++sent;
    }
    int64_t sent = 0;
    int64_t busBytes = 0;
    int64_t frameBytes = 0;
};

// Every tenth device is a smoke detector, every tenth a siren, the rest lights, appliances
// and thermostats; device n stands in room n % 100, room r in area r.
struct Home {
    Home()
    {
        fs::remove_all(scratchRoot);
        fs::create_directories(fs::path(HL::Paths::backupFolder()));
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        storage = std::make_unique<DataStorage>(eventHub, &callbacks);
        storage->setDeviceEnvironment(DeviceTestEnvironment::environment());
        std::string script = "BEGIN;";
        for (int area = 1; area <= areaCount; ++area) {
            script += "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (" + std::to_string(area) +
                      ", (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'a');"
                      "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (" + std::to_string(1000 + area) +
                      ", 'living', 0, " + std::to_string(area) + ");";
        }
        static const char* const functionalities[] = {"NULL", "NULL", "'lighting'", "'lighting'", "'lighting'",
                                                       "'appliance'", "'appliance'", "'lighting'", "NULL", "NULL"};
        for (int id = 1; id <= deviceCount; ++id)
            script += "INSERT INTO device(deviceId, model, funct, roomId) VALUES (" + std::to_string(id) + ", 'every', " +
                      functionalities[id % 10] + ", " + std::to_string(1001 + id % areaCount) + ");";
        script += "COMMIT;";
        storage->getDatabase()->exec(HL::CStringView(script));
        process = std::make_unique<AlarmProcess>(*storage, callbacks, eventHub, &notifier);
        manager = &process->manager;
        storage->load();
        static const CapabilitySet offers[] = {
            {Capability::smoke}, {Capability::siren}, {Capability::powerSwitch}, {Capability::powerSwitch, Capability::dimmer},
            {Capability::powerSwitch, Capability::dimmer, Capability::color}, {Capability::powerSwitch},
            {Capability::powerSwitch}, {Capability::powerSwitch}, {Capability::thermostatMode}, {Capability::thermostatMode}};
        for (const auto& [id, device] : storage->devices())
            dynamic_cast<EveryInterfaceDriver&>(*device->driver()).offered = offers[id % 10];
        manager->triggerClasses().onDataRead();
        manager->fireAlarm().load();
        edit(R"({"delay": 0})");
        HL::setLogLevel(HL::LogLevel::info);
    }
    ~Home()
    {
        process.reset();
        storage->clear();
    }

    void edit(const char* param)
    {
        Json::Value data;
        data["cmd"] = "edit";
        data["component"] = "service";
        data["id"] = "fireAlarm";
        HL::parseJson(param, data["param"]);
        const std::unique_ptr<Message> request = RequestCapture::requestOf(data);
        manager->handleEdit(request.get());
    }
    void setReady()
    {
        Json::Value data;
        data["cmd"] = "set";
        data["component"] = "service";
        data["id"] = "fireAlarm";
        data["param"]["alarmState"] = "ready";
        const std::unique_ptr<Message> request = RequestCapture::requestOf(data);
        manager->handleSet(request.get());
    }
    // The commands the devices got, as their drivers recorded them.
    int64_t commands() const
    {
        int64_t count = 0;
        for (const auto& [id, device] : storage->devices())
            count += int64_t(dynamic_cast<EveryInterfaceDriver&>(*device->driver()).calls.size());
        return count;
    }
    void forgetCommands()
    {
        for (const auto& [id, device] : storage->devices())
            dynamic_cast<EveryInterfaceDriver&>(*device->driver()).calls.clear();
    }
    // Every siren reports its new state.
    void confirmSirens(bool on)
    {
        for (const auto& [id, device] : storage->devices()) {
            if (id % 10 == 1) eventHub.publishSirenState(*device, on, on ? 1 : -1);
        }
    }
    void reportSmoke(int64_t id, bool active)
    {
        VeskAlarmEvent event;
        event.service = "alarm_fire";
        event.event = "smoke";
        event.active = active;
        event.valid = true;
        eventHub.publishAlarm(*storage->getDevice(id), VeskAlarmEventView(event));
    }
    FireAlarm::AlarmState state() const { return manager->fireAlarm().alarmState(); }

    QuietStdout quiet;
    CallbackService callbacks;
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    CountingNotifier notifier;
    std::unique_ptr<AlarmProcess> process;
    ServiceManager* manager = nullptr;
};

void BM_FireRun(benchmark::State& state)
{
    Home home;
    double toSirens = 0, toReady = 0;
    int64_t runs = 0, commands = 0;
    for (auto _ : state) {
        home.forgetCommands();
        double start = threadCpuSeconds();
        CALLGRIND_TOGGLE_COLLECT;
        home.reportSmoke(10, true);
        CALLGRIND_TOGGLE_COLLECT;
        toSirens += threadCpuSeconds() - start;
        commands += home.commands();
        if (home.state() != FireAlarm::AlarmState::fire_triggering) state.SkipWithError("no fire alarm");
        home.confirmSirens(true);
        home.reportSmoke(10, false);
        start = threadCpuSeconds();
        home.setReady();
        home.confirmSirens(false);
        toReady += threadCpuSeconds() - start;
        if (home.state() != FireAlarm::AlarmState::ready) state.SkipWithError("not back to ready");
        ++runs;
    }
    state.counters["reportToSirens_ms"] = toSirens / double(runs) * 1e3;
    state.counters["commandsPerReport"] = double(commands) / double(runs);
    state.counters["backToReady_ms"] = toReady / double(runs) * 1e3;
    state.counters["sirens"] = double(home.manager->triggerClasses().sirens().devices().size());
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_FireRun)->Unit(benchmark::kMillisecond)->Iterations(20);

// During a fire, detectors report in turn, each alternately starting and ending its alarm,
// so that every report changes the triggered devices: CPU per report, and notifications per
// report (one per input at most).
void BM_AlarmReportsDuringAFire(benchmark::State& state)
{
    Home home;
    home.reportSmoke(10, true);
    home.confirmSirens(true);
    if (home.state() != FireAlarm::AlarmState::fire_triggered) state.SkipWithError("no fire alarm");
    const int64_t sentBefore = home.notifier.sent;
    const int64_t frameBefore = home.notifier.frameBytes, busBefore = home.notifier.busBytes;
    int64_t reports = 0;
    double cpu = 0;
    for (auto _ : state) {
        const int64_t detector = 10 * (1 + reports % 100);
        const bool active = (reports / 100) % 2 == 0;
        const double start = threadCpuSeconds();
        CALLGRIND_TOGGLE_COLLECT;
        home.reportSmoke(detector, active || detector == 10);
        CALLGRIND_TOGGLE_COLLECT;
        cpu += threadCpuSeconds() - start;
        ++reports;
    }
    const double notifications = double(home.notifier.sent - sentBefore);
    state.counters["cpuPerReport_us"] = cpu / double(reports) * 1e6;
    state.counters["notificationsPerReport"] = notifications / double(reports);
    state.counters["frameBytesPerNotification"] = double(home.notifier.frameBytes - frameBefore) / notifications;
    state.counters["busBytesPerNotification"] = double(home.notifier.busBytes - busBefore) / notifications;
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_AlarmReportsDuringAFire)->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace
