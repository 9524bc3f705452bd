// The whole event road of the running daemon: a home of 1,000 Vesk devices in 300 rooms, ten
// app clients, a broker with its stock settings, and a burst of 50,000 temperature events whose
// values change, published as fast as the broker takes them. Reported: the daemon's CPU time
// per event for each kind of its threads, the rate at which the first client got the device
// notifications, the devices whose last notification does not carry their last event's
// value (events lost on the way), and the daemon's resident memory at the burst's peak and
// 10 s after. Run it under the lock of the daemon's port:
//   flock /tmp/tessarin-e2e-1989.lock ./event_road_bench
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/ResidentMemory.h"
#include "bench/support/VeskHome.h"
#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int burst = 50000;

// CPU seconds of each kind of the daemon's threads, by their names: the main thread, the MQTT
// library's receiving thread, the publishing thread, the app clients' writers and the
// WebSocket server's threads.
std::map<std::string, double> threadCpuSeconds(pid_t pid)
{
    std::map<std::string, double> seconds;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (task.path().filename() == std::to_string(pid)) name = "main";
        else if (name == "MQTTClient_run") name = "mqtt-receive";
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) utime = std::stol(field);
            if (index == 15) {
                stime = std::stol(field);
                break;
            }
        }
        seconds[name] += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

std::size_t deviceNotifications(const e2e::AppClient& client)
{
    std::size_t count = 0;
    for (const std::string& frame : client.frames())
        count += frame.find(R"("component":"device")") != std::string::npos && frame.find("temperature") != std::string::npos;
    return count;
}

// Each device's value differs from its previous one.
double valueOf(int index)
{
    return 15.0 + double(index / homeDevices % 100) * 0.1;
}

// The devices whose last notification does not carry the value of their last event.
int devicesLeftWrong(const e2e::AppClient& client)
{
    std::map<int, double> last;
    for (const std::string& text : client.frames()) {
        if (text.find(R"("component":"device")") == std::string::npos) continue;
        const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
        const nlohmann::json temperature = e2e::field(frame, "/msg/data/changes/temperature");
        const nlohmann::json id = e2e::field(frame, "/msg/data/id");
        if (temperature.is_number() && id.is_number_integer()) last[id.get<int>()] = temperature.get<double>();
    }
    int wrong = 0;
    for (int device = 1; device <= homeDevices; ++device) {
        const int lastEvent = burst - homeDevices + device - 1;
        const auto found = last.find(device);
        wrong += found == last.end() || std::abs(found->second - valueOf(lastEvent)) > 0.001;
    }
    return wrong;
}

std::string event(int index)
{
    const double value = valueOf(index);
    return R"({"serv":"sensor_temp","type":"evt.sensor.report","val_t":"float","val":)" + std::to_string(value) +
           R"(,"props":{"unit":"C"},"tags":[],"src":"zw","ver":"1","uid":"u)" + std::to_string(index) +
           R"(","ctime":"2026-12-12T02:00:00+0000"})";
}

void BM_EventRoad(benchmark::State& state)
{
    for (auto _ : state) {
        e2e::Broker broker(false);
        if (!broker.start()) return state.SkipWithError("no broker");
        e2e::Daemon daemon(broker);
        if (!daemon.start() || !daemon.waitForLine("Tessarin: starting...") || daemon.stop() != 0)
            return state.SkipWithError("no first start");
        if (!e2e::SqliteFile(daemon.databasePath()).exec(homeScript())) return state.SkipWithError("no home");
        if (!daemon.start() || !daemon.waitForLine("Tessarin: starting...")) return state.SkipWithError("no daemon");
        std::array<e2e::AppClient, 10> clients;
        for (e2e::AppClient& client : clients)
            if (!client.connect()) return state.SkipWithError("no client");
        e2e::MqttProbe adapter(broker.url());
        if (!adapter.connect("none")) return state.SkipWithError("no adapter");
        std::this_thread::sleep_for(3s); // settled after its start
        const long before = residentKiB(daemon.pid());
        const auto cpuBefore = threadCpuSeconds(daemon.pid());

        long peak = 0;
        bool sampling = true;
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak, residentKiB(daemon.pid()));
                std::this_thread::sleep_for(20ms);
            }
        });
        const auto start = Clock::now();
        for (int i = 0; i < burst; ++i) {
            const int device = 1 + i % homeDevices;
            adapter.publish("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:" + std::to_string(device) + "_0", event(i));
        }
        // Until the first client gets no more device notifications for 2 s.
        std::size_t received = 0;
        auto last = Clock::now();
        for (std::size_t now; Clock::now() - last < 2s; std::this_thread::sleep_for(100ms)) {
            if ((now = deviceNotifications(clients[0])) != received) {
                received = now;
                last = Clock::now();
            }
        }
        const double seconds = std::chrono::duration<double>(last - start).count();
        const auto cpuAfter = threadCpuSeconds(daemon.pid());
        sampling = false;
        sampler.join();
        std::this_thread::sleep_for(10s);
        const long after10s = residentKiB(daemon.pid());

        double total = 0;
        for (const auto& [name, cpu] : cpuAfter) {
            const double used = cpu - (cpuBefore.contains(name) ? cpuBefore.at(name) : 0.0);
            state.counters["us_per_event_" + name] = used / burst * 1e6;
            total += used;
        }
        state.counters["us_per_event_total"] = total / burst * 1e6;
        state.counters["events_per_s"] = double(received) / seconds;
        state.counters["device_notifications"] = double(received);
        state.counters["devices_left_wrong"] = double(devicesLeftWrong(clients[0]));
        state.counters["rss_before_kB"] = double(before);
        state.counters["rss_peak_kB"] = double(peak);
        state.counters["rss_after10s_kB"] = double(after10s);
        daemon.stop();
    }
}
BENCHMARK(BM_EventRoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

