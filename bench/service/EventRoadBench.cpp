// The whole event road of the running daemon, in a home made as its user makes it (see
// bench/support/BuiltHome.h: 100 areas, 300 rooms, 1,000 Vesk nodes included through the
// inclusion road: 365 switches with meters, 320 dimmers, 315 temperature sensors, each device
// placed in a room), with a mosquitto on its stock settings (at most 1,000 messages queued per
// client). The home is made once per run of this program; every daemon below starts from a
// copy of its database. Each daemon's CPU is read per kind of thread from /proc, less what the
// same daemon used per second when idle just before (its loop polls all the time).
//
// EventRoad/clients:N, with 0 and 10 app clients connected: a burst of 50,000 adapter reports
// whose values change (50 rounds over the 1,000 nodes: switches alternate a binary report and
// a meter report in W, dimmers send level reports, sensors temperature reports), published as
// fast as the broker takes them. Counters:
//   cpu_us_per_event_<kind>   daemon CPU per event it handled (those the broker dropped cost
//                             it nothing; each handled one gives one device notification):
//                             total, main, mqtt-receive, mqtt-publish, app-writers, server
//                             (the WebSocket server's threads), any other thread by its name
//   intake_events_per_s       device notifications the daemon published on the bus (its
//                             "evt.ls7.notify", as a probe received them) per second, from the
//                             first report published to the last notification
//   ceiling_events_per_s_sleep_only
//                             32 events a pass at the passes a second of a thread of this
//                             program that, during the burst, does nothing but the main loop's
//                             sleep: the intake the specified pacing allows on this machine
//                             (12,800/s where a sleep of 2500 µs takes just that)
//   publish_events_per_s      the rate at which the adapter got its reports out
//   device_notifications_bus  device notifications received on the bus; device_notifications_app
//                             the same at the first app client (10 clients only)
//   events_lost               events less device notifications on the bus (each event changes
//                             its device, so each gives one)
//   devices_left_wrong        devices whose state, asked by the app after the burst, lacks
//                             the value of their last report
//   rss_before_MB, rss_peak_MB (during the burst), rss_after10s_MB  (MiB)
// UnknownAddress: 20,000 reports for addresses that no device owns, 500 at a time so that the
// broker drops none: cpu_us_per_event_<kind>.
// MainThreadInstructions: the daemon under callgrind (valgrind, its instrumentation switched
// on and off with callgrind_control -i), one round of 1,000 reports to warm it up, then 2,000
// reports, 500 at a time, instrumented: main_Ir_per_event (the main thread's instructions per
// changing event, idle loop passes in the window included) and all_threads_Ir_per_event.
//
// Benchmarks that start the daemon need the app port to themselves; run the whole set in a
// private network namespace:
//   unshare -n sh -c 'ip link set lo up && ./bench/service/event_road_bench'
// (--benchmark_filter=EventRoad, =UnknownAddress or =MainThreadInstructions runs one part.)
// The whole set takes about ten minutes. The daemons' log lines are echoed on standard output;
// --benchmark_out=FILE --benchmark_out_format=console writes the table alone to FILE.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BuiltHome.h"
#include "bench/support/Callgrind.h"
#include "bench/support/ResidentMemory.h"
#include "bench/support/SleepOnlyLoop.h"
#include "bench/support/ThreadCpu.h"
#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"
#include "mqtt/Client.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int burst = 50000;
constexpr int unknownAddressEvents = 20000;
constexpr int warmUpEvents = 1000;
constexpr int instrumentedEvents = 2000;
// Reports sent before waiting for the daemon to handle them, well below the broker's queue.
constexpr int pacedChunk = 500;

// One kind of report as an adapter sends it, and the device property it sets.
struct ReportKind {
    const char* service;
    const char* type;
    const char* valueType;
    const char* unit; // or null when the report has none
    const char* property;
};
constexpr ReportKind powerReport{"out_bin_switch", "evt.binary.report", "bool", nullptr, "power"};
constexpr ReportKind wattageReport{"meter_elec", "evt.meter.report", "float", "W", "wattage"};
constexpr ReportKind levelReport{"out_lvl_switch", "evt.lvl.report", "int", nullptr, "dimValue"};
constexpr ReportKind temperatureReport{"sensor_temp", "evt.sensor.report", "float", "C", "temperature"};

struct Report {
    std::string topic;
    std::string payload;
    int64_t device; // the daemon's device at the address, 0 for none
    const char* property;
    json value; // as the device's state shows it
};

// The report of a node in a round: a new value for the node's device in every round.
Report reportOf(const HomeNode& node, int round, int uid)
{
    const ReportKind* kind = nullptr;
    json value;
    switch (node.kind) {
    case NodeKind::meteredSwitch:
        kind = round % 2 == 0 ? &powerReport : &wattageReport;
        value = round % 2 == 0 ? json(round / 2 % 2 == 0) : json(10.5 + round);
        break;
    case NodeKind::dimmer:
        kind = &levelReport;
        value = 1 + round % 99;
        break;
    case NodeKind::temperatureSensor:
        kind = &temperatureReport;
        value = 15.0 + round * 0.1;
        break;
    }
    nlohmann::ordered_json payload = {{"serv", kind->service}, {"type", kind->type}, {"val_t", kind->valueType},
                                      {"val", value}};
    payload["props"] = kind->unit ? nlohmann::ordered_json{{"unit", kind->unit}} : nlohmann::ordered_json::object();
    payload["tags"] = nlohmann::ordered_json::array();
    payload["src"] = "zw";
    payload["ver"] = "1";
    payload["uid"] = "u" + std::to_string(uid);
    payload["ctime"] = "2026-12-12T02:00:00+0000";
    const json shown = value.is_boolean() ? json(value.get<bool>() ? "on" : "off") : value;
    return {"pt:j1/mt:evt" + e2e::zwaveNodeServiceAddress(kind->service, node.address, 0), payload.dump(),
            node.device, kind->property, shown};
}

// Reports number `first` to `first + count - 1`: report i goes to node i % nodes, in round
// i / nodes.
std::vector<Report> reports(const std::vector<HomeNode>& nodes, int first, int count)
{
    std::vector<Report> list;
    list.reserve(count);
    for (int index = first; index < first + count; ++index) {
        const int size = int(nodes.size());
        list.push_back(reportOf(nodes[index % size], index / size, index));
    }
    return list;
}

// Reports to a sensor's address at nodes that were never included.
std::vector<Report> unknownAddressReports(int count)
{
    std::vector<HomeNode> strangers;
    for (int index = 0; index < 1000; ++index)
        strangers.push_back({std::to_string(100001 + index), NodeKind::temperatureSensor});
    return reports(strangers, 0, count);
}

const BuiltHome* builtHome()
{
    static BuiltHome home;
    static const bool built = [] {
        const auto start = Clock::now();
        const bool done = home.build();
        std::cerr << "home made in " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
        return done;
    }();
    return built ? &home : nullptr;
}

// A broker and a daemon started from the home's database, the adapter that publishes the
// reports and a probe on the daemon's event topic.
struct RunningHome {
    e2e::Broker broker{false};
    e2e::Daemon daemon{broker};
    e2e::MqttProbe adapter{broker.url()};
    e2e::MqttProbe watcher{broker.url()};

    bool start(const BuiltHome& home, std::chrono::seconds timeout = 60s)
    {
        return broker.start() && home.seed(daemon) && adapter.connect("none") && watcher.connect(daemonEvents) &&
               daemon.start() && settle(adapter, watcher, timeout);
    }

    bool publish(const Report& report) { return adapter.publish(report.topic, report.payload); }

    // Publishes the reports pacedChunk at a time, each time waiting until the daemon has
    // handled them.
    bool publishPaced(const std::vector<Report>& list)
    {
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (!publish(list[index])) return false;
            if ((index + 1) % pacedChunk == 0 || index + 1 == list.size())
                if (!settle(adapter, watcher)) return false;
        }
        return true;
    }

    // What the daemon's threads use per second when it waits, over two seconds.
    ThreadCpu idleCpuPerSecond()
    {
        const ThreadCpu before = threadCpuSeconds(daemon.pid());
        std::this_thread::sleep_for(2s);
        return cpuRate(before, threadCpuSeconds(daemon.pid()), 2.0);
    }
};

bool isDeviceNotification(const std::string& text)
{
    return text.find(R"("component":"device")") != std::string::npos &&
           text.find(R"("cmd":"set")") != std::string::npos;
}

std::size_t busDeviceNotifications(const e2e::MqttProbe& watcher, std::size_t from = 0)
{
    const std::vector<e2e::MqttMessage> messages = watcher.messages();
    return std::count_if(messages.begin() + long(std::min(from, messages.size())), messages.end(),
                         [](const e2e::MqttMessage& message) {
                             return message.payload.find("evt.ls7.notify") != std::string::npos &&
                                    isDeviceNotification(message.payload);
                         });
}

std::size_t appDeviceNotifications(const e2e::AppClient& app)
{
    const std::vector<std::string> frames = app.frames();
    return std::count_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return frame.find(R"("type":"notify")") != std::string::npos && isDeviceNotification(frame);
    });
}

// Waits until the daemon has published nothing on its event topic for three seconds; returns
// when it last did.
Clock::time_point quietAgain(const e2e::MqttProbe& watcher)
{
    std::size_t seen = watcher.count();
    Clock::time_point changed = Clock::now();
    while (Clock::now() - changed < 3s) {
        std::this_thread::sleep_for(100ms);
        if (const std::size_t now = watcher.count(); now != seen) {
            seen = now;
            changed = Clock::now();
        }
    }
    return changed;
}

bool sameValue(const json& expected, const json& actual)
{
    if (expected.is_number() && actual.is_number())
        return std::abs(expected.get<double>() - actual.get<double>()) < 1e-6;
    return expected == actual;
}

// The devices whose state, as the app gets it, does not hold the last value that the reports
// gave each of their properties. The gets go a loop pass's worth (16) at a time.
int devicesLeftWrong(e2e::AppClient& app, const std::vector<Report>& sent)
{
    std::map<int64_t, std::map<std::string, json>> expected;
    for (const Report& report : sent) expected[report.device][report.property] = report.value;
    std::vector<int64_t> devices;
    for (const auto& [device, values] : expected) devices.push_back(device);
    std::map<int64_t, json> states;
    for (std::size_t first = 0; first < devices.size(); first += 16) {
        const std::size_t end = std::min(first + 16, devices.size());
        const std::size_t from = app.count();
        for (std::size_t index = first; index < end; ++index)
            sendRequest(app, {{"cmd", "get"}, {"component", "device"}, {"id", devices[index]}}, devices[index]);
        const auto answered = app.waitFor(
            [&](const json& frame) {
                const json requestId = e2e::field(frame, "/msg/data/requestId");
                if (e2e::field(frame, "/msg/type") == "response" && requestId.is_number_integer())
                    states[requestId.get<int64_t>()] = e2e::field(frame, "/msg/data/param/param");
                return states.size() >= end;
            },
            e2e::kWait, from);
        if (!answered) break;
    }
    if (states.size() != expected.size())
        std::cerr << expected.size() - states.size() << " devices did not answer the get of their state\n";
    int wrong = 0;
    for (const auto& [device, values] : expected) {
        const json& state = states[device];
        const bool right = std::all_of(values.begin(), values.end(), [&](const auto& value) {
            return state.is_object() && state.contains(value.first) && sameValue(value.second, state[value.first]);
        });
        if (!right && wrong++ == 0)
            std::cerr << "device " << device << " is " << state.dump() << ", its last reports gave "
                      << json(values).dump() << "\n";
    }
    return wrong;
}

void reportCpu(benchmark::State& state, const ThreadCpu& used, int events)
{
    for (const auto& [kind, seconds] : used) state.counters["cpu_us_per_event_" + kind] = seconds / events * 1e6;
}

double megabytes(long kib) { return double(kib) / 1024.0; }

void EventRoad(benchmark::State& state)
{
    const BuiltHome* home = builtHome();
    if (!home) return state.SkipWithError("no home");
    const std::vector<Report> sent = reports(home->nodes(), 0, burst);
    for (auto _ : state) {
        RunningHome running;
        if (!running.start(*home)) return state.SkipWithError("the daemon did not start");
        const pid_t pid = running.daemon.pid();
        std::vector<std::unique_ptr<e2e::AppClient>> clients;
        for (int64_t index = 0; index < state.range(0); ++index) {
            clients.push_back(std::make_unique<e2e::AppClient>());
            if (!clients.back()->connect()) return state.SkipWithError("no app client");
        }
        std::this_thread::sleep_for(3s); // the start's own work is done
        const ThreadCpu idle = running.idleCpuPerSecond();
        const long rssBefore = residentKiB(pid);
        if (!resetPeakResident(pid)) return state.SkipWithError("the peak memory cannot be reset");
        const std::size_t from = running.watcher.count();
        const ThreadCpu cpuBefore = threadCpuSeconds(pid);

        const Clock::time_point start = Clock::now();
        SleepOnlyLoop pacingAlone;
        for (const Report& report : sent)
            if (!running.publish(report)) return state.SkipWithError("the broker refused a report");
        const Clock::time_point published = Clock::now();
        const Clock::time_point lastNotification = quietAgain(running.watcher);
        const SleepOnlyLoop::Figures sleepOnly = pacingAlone.stop();
        const ThreadCpu cpuAfter = threadCpuSeconds(pid);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long rssPeak = peakResidentKiB(pid);
        std::this_thread::sleep_for(10s);
        const long rssAfter = residentKiB(pid);

        const std::size_t onBus = busDeviceNotifications(running.watcher, from);
        reportCpu(state, cpuUsed(cpuBefore, cpuAfter, idle, elapsed), int(std::max<std::size_t>(onBus, 1)));
        state.counters["intake_events_per_s"] =
            double(onBus) / std::chrono::duration<double>(lastNotification - start).count();
        state.counters["ceiling_events_per_s_sleep_only"] = Client::messagesPerPass * sleepOnly.passesPerSecond;
        state.counters["publish_events_per_s"] = burst / std::chrono::duration<double>(published - start).count();
        state.counters["device_notifications_bus"] = double(onBus);
        state.counters["events_lost"] = double(burst) - double(onBus);
        if (!clients.empty())
            state.counters["device_notifications_app"] = double(appDeviceNotifications(*clients.front()));
        e2e::AppClient checker;
        if (!checker.connect()) return state.SkipWithError("no client to check the states");
        state.counters["devices_left_wrong"] = devicesLeftWrong(checker, sent);
        state.counters["rss_before_MB"] = megabytes(rssBefore);
        state.counters["rss_peak_MB"] = megabytes(rssPeak);
        state.counters["rss_after10s_MB"] = megabytes(rssAfter);
        running.daemon.stop();
    }
}
BENCHMARK(EventRoad)->ArgName("clients")->Arg(0)->Arg(10)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

void UnknownAddress(benchmark::State& state)
{
    const BuiltHome* home = builtHome();
    if (!home) return state.SkipWithError("no home");
    const std::vector<Report> strangers = unknownAddressReports(unknownAddressEvents);
    for (auto _ : state) {
        RunningHome running;
        if (!running.start(*home)) return state.SkipWithError("the daemon did not start");
        std::this_thread::sleep_for(3s);
        const ThreadCpu idle = running.idleCpuPerSecond();
        const ThreadCpu before = threadCpuSeconds(running.daemon.pid());
        const Clock::time_point start = Clock::now();
        if (!running.publishPaced(strangers)) return state.SkipWithError("the daemon did not take the reports");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        reportCpu(state, cpuUsed(before, threadCpuSeconds(running.daemon.pid()), idle, elapsed), unknownAddressEvents);
        running.daemon.stop();
    }
}
BENCHMARK(UnknownAddress)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// EVENT_ROAD_CALLGRIND_KEEP=FOLDER keeps the callgrind files there, for callgrind_annotate.
void MainThreadInstructions(benchmark::State& state)
{
    const BuiltHome* home = builtHome();
    if (!home) return state.SkipWithError("no home");
    const std::vector<Report> warmUp = reports(home->nodes(), 0, warmUpEvents);
    const std::vector<Report> measured = reports(home->nodes(), warmUpEvents, instrumentedEvents);
    for (auto _ : state) {
        ScratchFolder output;
        RunningHome running;
        running.daemon.runUnder(callgrindLauncher(output.path()));
        if (!running.start(*home, 600s)) return state.SkipWithError("the daemon did not start under callgrind");
        if (!running.publishPaced(warmUp)) return state.SkipWithError("the daemon did not take the warm-up");
        const std::size_t from = running.watcher.count();
        if (!callgrindInstruments(running.daemon.pid(), true)) return state.SkipWithError("callgrind_control failed");
        const bool handled = running.publishPaced(measured);
        callgrindInstruments(running.daemon.pid(), false);
        if (!handled) return state.SkipWithError("the daemon did not take the reports");
        const std::size_t notified = busDeviceNotifications(running.watcher, from);
        if (running.daemon.stop(SIGTERM, 300s) != 0) return state.SkipWithError("the daemon did not stop");
        const std::map<std::string, double> instructions = instructionsByThread(output.path());
        keepCallgrindFiles(output.path(), "EVENT_ROAD_CALLGRIND_KEEP");
        double all = 0;
        for (const auto& [thread, count] : instructions) all += count;
        state.counters["main_Ir_per_event"] = instructions.contains("01") ? instructions.at("01") / instrumentedEvents : 0;
        state.counters["all_threads_Ir_per_event"] = all / instrumentedEvents;
        state.counters["device_notifications_bus"] = double(notified);
    }
}
BENCHMARK(MainThreadInstructions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
