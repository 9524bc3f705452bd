// A fire as the bus sees it, in the running daemon: one smoke report of a detector on the bus,
// and the wall time until the last of the commands the fire alarm sends on the bus (its sirens
// and its device groups) arrives at a bus client. The home: 100 residential areas, 300 rooms,
// 1,000 Z-Wave nodes as the event road's home has them (365 metering switches and 320 dimmers,
// all lighting, 315 temperature sensors), 100 smoke detectors and 10 sirens, every device in a
// room, all stored before the first start; a mosquitto of the benchmark's own. The alarm's
// area delay is 0, so the report escalates at once and every group is switched.
//
// Each iteration starts a daemon from a copy of the home's database, waits until it has settled,
// sends the report and waits until no further command has come for 3 s. Counters:
//   report_to_last_command_ms   from the report's publication to the arrival of the last command
//   report_to_first_command_ms  the same to the first command
//   commands                    command messages ("pt:j1/mt:cmd/rt:dev/...") after the report
//   floor_same_commands_by_plain_client_ms
//                               then the same commands, published back to back by a plain bus
//                               client, to the arrival of the last: what the broker and the
//                               probe take alone on this machine
//
// SmokeReportInstructions: the same under callgrind, counting from the report's publication until
// 3 s after the last command: the instructions of the main thread (main_instructions) and of
// every thread (all_instructions). Instructions do not move with the machine's load.
// FIRE_ROAD_CALLGRIND_KEEP=FOLDER keeps the callgrind files there, for callgrind_annotate.
//
// AlarmReportsDuringAFire: what a detector's report costs the main thread during a fire, end to
// end: its intake, its parse, the driver and the device states, the fire alarm with its areas,
// the notification to the app client and on the bus, and the reports to the alarm service. The
// fire of the first detector is raised and every siren reports that it sounds; then the 100
// detectors report in turn, each round alternately starting and ending their alarms (the first
// detector's stays on), so that every report changes the triggered devices: 500 reports,
// published back to back, until the alarm service has the 500 reports they give. Counter:
//   main_cpu_us_per_report      the main thread's run time over the reports, less what it runs
//                               idle over the same time (measured for 2 s before), per report
// AlarmReportInstructions: the same under callgrind, counting from the first report until the
// alarm service has the last: the main thread's instructions per report
// (main_instructions_per_report), idle passes included. FIRE_ROAD_CALLGRIND_KEEP=FOLDER keeps
// the callgrind files there.
//
// Benchmarks that start the daemon need the app port to themselves; run in a private network
// namespace:
//   unshare -n sh -c 'ip link set lo up && ./bench/FireAlarm/fire_road_bench --benchmark_repetitions=5'
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BuiltHome.h"
#include "bench/support/Callgrind.h"
#include "bench/support/MainThreadCpu.h"
#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"
#include "harness/SqliteFile.h"
#include "harness/ZwaveNode.h"
#include "tests/support/ScratchFolder.h"
#include "util/Paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int areas = 100;
constexpr int rooms = 300;
constexpr int firstRoom = 1001;
constexpr const char* deviceCommands = "pt:j1/mt:cmd/rt:dev/#";

json nodeServices(const std::string& kind, const std::string& node)
{
    if (kind == "Switch")
        return {e2e::zwaveNodeService("out_bin_switch", node, 1),
                e2e::zwaveNodeService("meter_elec", node, 1, {{"sup_units", {"W", "kWh"}}})};
    if (kind == "Dimmer") return {e2e::zwaveNodeService("out_lvl_switch", node, 1, {{"min_lvl", 0}, {"max_lvl", 99}})};
    if (kind == "Sensor") return {e2e::zwaveNodeService("sensor_temp", node, 1, {{"sup_units", {"C"}}})};
    if (kind == "Smoke") return {e2e::zwaveNodeService("alarm_fire", node, 1, {{"sup_events", {"smoke"}}})};
    return {e2e::zwaveNodeService("siren_ctrl", node, 1, {{"sup_modes", {"fire", "off"}}})};
}

struct Kind {
    const char* name;
    int count;
    const char* functionality;
};
constexpr Kind kinds[] = {{"Switch", 365, "'lighting'"}, {"Dimmer", 320, "'lighting'"}, {"Sensor", 315, "NULL"},
                          {"Smoke", 100, "NULL"},        {"Siren", 10, "NULL"}};

// The first smoke detector's node.
constexpr int firstDetectorNode = 365 + 320 + 315 + 1;

std::string homeScript()
{
    std::string script = "BEGIN;";
    for (int area = 1; area <= areas; ++area)
        script += "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (" + std::to_string(area) +
                  ", (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat " +
                  std::to_string(area) + "');";
    for (int room = 0; room < rooms; ++room)
        script += "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (" + std::to_string(firstRoom + room) +
                  ", 'living', 0, " + std::to_string(1 + room % areas) + ");";
    int node = 0;
    for (const Kind& kind : kinds) {
        for (int i = 0; i < kind.count; ++i) {
            const std::string id = std::to_string(++node);
            const int room = firstRoom + node % rooms;
            const json report = e2e::zwaveNodeInclusionReport(
                id, {{"product_hash", std::string("zw_1_2_") + kind.name},
                     {"product_name", kind.name},
                     {"manufacturer_id", "1"},
                     {"groups", {"ch_1"}},
                     {"services", nodeServices(kind.name, id)}});
            script += e2e::storedZwaveThing(node, id, report.dump(), room) +
                      "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES (" + id +
                      ", 'vesk', " + kind.functionality + ", " + std::to_string(room) + ", " + id + ", 'ch_1');";
        }
    }
    return script + "COMMIT;";
}

struct Bench {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::Daemon> seeded;
    bool ready = false;

    Bench()
    {
        if (!broker.start()) return;
        seeded = std::make_unique<e2e::Daemon>(broker);
        ready = seeded->start() && seeded->waitForLine("Tessarin: starting...") && seeded->stop() == 0 &&
                e2e::SqliteFile(seeded->databasePath()).exec(homeScript());
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Arrivals {
    std::size_t commands = 0;
    Clock::time_point first;
    Clock::time_point last;
};

// Waits until no command has come to the probe for 3 s; counts those after index `from`.
Arrivals awaitCommands(const e2e::MqttProbe& probe, std::size_t from, Clock::time_point sent)
{
    Arrivals arrivals{0, sent, sent};
    while (Clock::now() - arrivals.last < 3s) {
        const std::size_t now = probe.count() - from;
        if (now != arrivals.commands) {
            if (arrivals.commands == 0) arrivals.first = Clock::now();
            arrivals.commands = now;
            arrivals.last = Clock::now();
        }
        std::this_thread::sleep_for(200us);
    }
    return arrivals;
}

// What the bus alone takes for the fire's commands: the same messages, published back to back
// by a plain bus client, to their arrival at the same probe, through the same broker with the
// same subscribers (the daemon hears them as it heard its own commands). The fire's figure less
// this one is what the daemon adds.
void measureBusFloor(benchmark::State& state, e2e::MqttProbe& publisher, const e2e::MqttProbe& probe,
                     std::size_t from)
{
    const std::vector<e2e::MqttMessage> received = probe.messages();
    const std::size_t replayFrom = received.size();
    const auto sent = Clock::now();
    for (std::size_t i = from; i < received.size(); ++i) publisher.publish(received[i].topic, received[i].payload);
    const Arrivals floor = awaitCommands(probe, replayFrom, sent);
    state.counters["floor_same_commands_by_plain_client_ms"] = milliseconds(floor.last - sent);
}

// A daemon started from a copy of the home, the alarm's area delay set to 0, with the bus
// clients around it: the adapter that publishes the devices' reports, a watcher of the
// daemon's events, a probe of the device commands alone (counting them is cheap enough to do
// every millisecond) and an app client.
struct RunningHome {
    e2e::MqttProbe adapter{bench().broker.url()};
    e2e::MqttProbe watcher{bench().broker.url()};
    e2e::MqttProbe commandProbe{bench().broker.url()};
    e2e::AppClient app;

    bool start(benchmark::State& state, e2e::Daemon& daemon)
    {
        if (!daemon.seedCopy(HL::Paths::database(), bench().seeded->databasePath()) || !adapter.connect("none") ||
            !watcher.connect(daemonEvents) || !commandProbe.connect(deviceCommands) || !daemon.start() ||
            !settle(adapter, watcher, 600s) || !app.connect()) {
            state.SkipWithError("the daemon did not start");
            return false;
        }
        json edit = {{"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"delay", 0}}}};
        const std::optional<json> answer = app.request(edit);
        if (!answer || !settle(adapter, watcher)) {
            state.SkipWithError("the alarm's delay was not set");
            return false;
        }
        return true;
    }

    // The smoke detector's report, its alarm on or off.
    bool reportSmoke(int node, bool active)
    {
        const json report = e2e::serviceReport("alarm_fire", "evt.alarm.report", "str_map",
                                               {{"event", "smoke"}, {"status", active ? "activ" : "deactiv"}});
        return adapter.publish("pt:j1/mt:evt" + e2e::zwaveNodeServiceAddress("alarm_fire", std::to_string(node), 1),
                               report.dump());
    }
};

// Runs one fire in a daemon started from the home; around(true) is called right before the
// report, around(false) once no command came for 3 s. Fills the counters of the wall times, and
// with measureFloor those of the same commands sent by a plain bus client.
template <typename Around>
bool runFire(benchmark::State& state, e2e::Daemon& daemon, Around around, bool measureFloor)
{
    RunningHome home;
    if (!home.start(state, daemon)) return false;
    std::this_thread::sleep_for(2s);
    const std::size_t from = home.commandProbe.count();
    if (!around(true)) {
        state.SkipWithError("the counting did not start");
        return false;
    }
    const auto sent = Clock::now();
    if (!home.reportSmoke(firstDetectorNode, true)) {
        state.SkipWithError("the report was not published");
        return false;
    }
    const Arrivals fire = awaitCommands(home.commandProbe, from, sent);
    around(false);
    state.SetIterationTime(std::chrono::duration<double>(fire.last - sent).count());
    state.counters["report_to_last_command_ms"] = milliseconds(fire.last - sent);
    state.counters["report_to_first_command_ms"] = milliseconds(fire.first - sent);
    state.counters["commands"] = double(fire.commands);
    if (measureFloor) measureBusFloor(state, home.adapter, home.commandProbe, from);
    return true;
}

void SmokeReportToLastCommand(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        e2e::Daemon daemon(bench().broker);
        if (!runFire(state, daemon, [](bool) { return true; }, true)) return;
        daemon.stop();
    }
}
BENCHMARK(SmokeReportToLastCommand)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void SmokeReportInstructions(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        const ScratchFolder output;
        e2e::Daemon daemon(bench().broker);
        daemon.runUnder(callgrindLauncher(output.path()));
        const auto count = [&](bool on) { return callgrindInstruments(daemon.pid(), on); };
        if (!runFire(state, daemon, count, false)) return;
        daemon.stop(SIGTERM, 120s);
        const std::map<std::string, double> threads = instructionsByThread(output.path());
        double all = 0;
        for (const auto& [thread, instructions] : threads) all += instructions;
        state.counters["main_instructions"] = threads.contains("01") ? threads.at("01") : 0;
        state.counters["all_instructions"] = all;
        keepCallgrindFiles(output.path(), "FIRE_ROAD_CALLGRIND_KEEP");
    }
}
BENCHMARK(SmokeReportInstructions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int detectors = 100;
constexpr int firstSirenNode = firstDetectorNode + detectors;
constexpr int sirens = 10;
constexpr int reportsDuringTheFire = 500;
constexpr const char* alarmServiceEvents = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";

// The messages of `probe` from `from` on whose payload holds `text`, counted as they arrive;
// false when fewer than `wanted` came within the time-out.
bool awaitMessagesHolding(const e2e::MqttProbe& probe, std::size_t from, const std::string& text,
                          std::size_t wanted, std::chrono::seconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::size_t found = 0;
    while (Clock::now() < deadline) {
        const std::vector<e2e::MqttMessage> messages = probe.messages();
        for (; from < messages.size(); ++from) found += messages[from].payload.find(text) != std::string::npos;
        if (found >= wanted) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The fire of the first detector, raised in a daemon started from the home, with every siren
// sounding; then the detectors' reports. around(true) is called right before them, and
// around(false) once the alarm service has the report of each.
template <typename Around>
bool runReportsDuringAFire(benchmark::State& state, e2e::Daemon& daemon, Around around)
{
    e2e::MqttProbe alarmService(bench().broker.url());
    if (!alarmService.connect(alarmServiceEvents)) {
        state.SkipWithError("the alarm service's probe did not connect");
        return false;
    }
    RunningHome home;
    if (!home.start(state, daemon)) return false;
    const std::size_t commands = home.commandProbe.count();
    if (!home.reportSmoke(firstDetectorNode, true) ||
        awaitCommands(home.commandProbe, commands, Clock::now()).commands == 0) {
        state.SkipWithError("no fire");
        return false;
    }
    for (int node = firstSirenNode; node < firstSirenNode + sirens; ++node) {
        home.adapter.publish("pt:j1/mt:evt" + e2e::zwaveNodeServiceAddress("siren_ctrl", std::to_string(node), 1),
                             e2e::serviceReport("siren_ctrl", "evt.mode.report", "string", "fire").dump());
    }
    if (!settle(home.adapter, home.watcher)) {
        state.SkipWithError("the sirens' reports were not taken");
        return false;
    }
    const std::size_t reportsFrom = alarmService.count();
    if (!around(true)) {
        state.SkipWithError("the counting did not start");
        return false;
    }
    for (int report = 0; report < reportsDuringTheFire; ++report) {
        const int detector = report % detectors;
        const bool active = (report / detectors) % 2 == 0 || detector == 0;
        if (!home.reportSmoke(firstDetectorNode + detector, active)) {
            state.SkipWithError("a report was not published");
            return false;
        }
    }
    if (!awaitMessagesHolding(alarmService, reportsFrom, "\"evt.alarm.ext_report\"", reportsDuringTheFire, 120s)) {
        state.SkipWithError("the alarm service did not get a report for each");
        return false;
    }
    around(false);
    return true;
}

void AlarmReportsDuringAFire(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        e2e::Daemon daemon(bench().broker);
        std::int64_t startNs = 0;
        double idleNsPerSecond = 0;
        Clock::time_point start;
        const auto measure = [&](bool starting) {
            const std::int64_t now = mainThreadNanoseconds(daemon.pid());
            if (starting) {
                std::this_thread::sleep_for(2s);
                startNs = mainThreadNanoseconds(daemon.pid());
                idleNsPerSecond = double(startNs - now) / 2.0;
                start = Clock::now();
                return true;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double busyNs = double(now - startNs) - idleNsPerSecond * seconds;
            state.SetIterationTime(seconds);
            state.counters["main_cpu_us_per_report"] = busyNs / 1e3 / reportsDuringTheFire;
            return true;
        };
        if (!runReportsDuringAFire(state, daemon, measure)) return;
        daemon.stop();
    }
}
BENCHMARK(AlarmReportsDuringAFire)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void AlarmReportInstructions(benchmark::State& state)
{
    if (!bench().ready) {
        state.SkipWithError("no broker or home");
        return;
    }
    for (auto _ : state) {
        const ScratchFolder output;
        e2e::Daemon daemon(bench().broker);
        daemon.runUnder(callgrindLauncher(output.path()));
        Clock::time_point start;
        const auto count = [&](bool on) {
            if (on) start = Clock::now();
            else state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            return callgrindInstruments(daemon.pid(), on);
        };
        if (!runReportsDuringAFire(state, daemon, count)) return;
        daemon.stop(SIGTERM, 120s);
        const std::map<std::string, double> threads = instructionsByThread(output.path());
        state.counters["main_instructions_per_report"] =
            (threads.contains("01") ? threads.at("01") : 0) / reportsDuringTheFire;
        keepCallgrindFiles(output.path(), "FIRE_ROAD_CALLGRIND_KEEP");
    }
}
BENCHMARK(AlarmReportInstructions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
