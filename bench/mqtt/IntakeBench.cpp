// The MQTT intake road: a peer publishes a burst to a subscribed topic as fast as the broker
// takes it, and a loop shaped like the main loop (process_messages, then a 2500 us sleep)
// hands the messages to a handler. Reported: the rate at which the handler gets them, the
// CPU time per message of the main thread and of the library's receiving thread, how many
// were lost (none expected), and the process's resident memory before the burst, at its peak
// and once a second of passes has followed the last message.

#include "bench/support/ResidentMemory.h"
#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "mqtt/Client.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr HL::CStringView filters[] = {HL::CStringLiteralView("bench/in/#")};

// A device event of the usual size.
const std::string payload =
    R"({"corid":"","ctime":"2026-12-12T02:00:00+0000","props":{},"serv":"sensor_temp","src":"-",)"
    R"("tags":[],"type":"evt.sensor.report","uid":"8d9f1c2e-3b4a-4c5d-9e6f-7a8b9c0d1e2f",)"
    R"("val":21.5,"val_t":"float","ver":"1"})";

struct Counter {
    long received = 0;
    void take(HL::StringView, HL::StringView) { ++received; }
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time of the library's receiving thread, found by its name; from the scheduler's count
// in nanoseconds, finer than the clock ticks of the thread's stat.
double receiveThreadCpuSeconds()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "MQTTClient_run")
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        return nanoseconds / 1e9;
    }
    return 0;
}

// The peer is a process of its own, as the adapters are: one message per line of its input.
void publishBurst(std::uint16_t port, long burst)
{
    const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " -t bench/in/sensor -l";
    FILE* peer = popen(command.c_str(), "w");
    if (!peer)
        return;
    for (long index = 0; index < burst; ++index) {
        std::fwrite(payload.data(), 1, payload.size(), peer);
        std::fputc('\n', peer);
    }
    pclose(peer);
}

// One pass of the loop's MQTT step and its sleep.
void pass(Client& client)
{
    client.process_messages();
    usleep(2500);
}

void BM_MqttIntake(benchmark::State& state)
{
    const long burst = state.range(0);
    e2e::Broker broker(false);
    if (!broker.start()) {
        state.SkipWithError("no broker");
        return;
    }
    Client client(broker.url(), "bench-intake", HL::View<HL::CStringView>(filters, 1));
    Counter counter;
    CallbackPromise handler = client.add_message_handler({&counter, &Counter::take});
    client.connect();
    e2e::MqttProbe peer(broker.url());
    if (!peer.connect("bench/none")) {
        state.SkipWithError("no peer");
        return;
    }
    // Subscribed once a first message comes through.
    const auto ready = std::chrono::steady_clock::now() + 10s;
    while (counter.received == 0 && std::chrono::steady_clock::now() < ready) {
        peer.publish("bench/in/ready", "");
        pass(client);
    }

    // Late copies of the readiness message must not count.
    for (int quiet = 0; quiet < 100; ++quiet)
        pass(client);

    for (auto _ : state) {
        counter.received = 0;
        std::chrono::duration<double> publishing{};
        std::thread publisher([&] {
            const auto begin = std::chrono::steady_clock::now();
            publishBurst(broker.port(), burst);
            publishing = std::chrono::steady_clock::now() - begin;
        });
        const long residentBefore = residentKiB();
        long residentPeak = residentBefore;
        const double cpuStart = threadCpuSeconds();
        const double receiveCpuStart = receiveThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto lastProgress = start;
        long seen = 0;
        // Until all arrived, or nothing more came for two seconds.
        while (counter.received < burst && std::chrono::steady_clock::now() - lastProgress < 2s) {
            pass(client);
            residentPeak = std::max(residentPeak, residentKiB());
            if (counter.received != seen) {
                seen = counter.received;
                lastProgress = std::chrono::steady_clock::now();
            }
        }
        const std::chrono::duration<double> elapsed = lastProgress - start;
        const double cpu = threadCpuSeconds() - cpuStart;
        const double receiveCpu = receiveThreadCpuSeconds() - receiveCpuStart;
        publisher.join();
        for (int settle = 0; settle < 400; ++settle)
            pass(client);
        state.SetIterationTime(elapsed.count());
        state.counters["rss_before_kB"] = static_cast<double>(residentBefore);
        state.counters["rss_peak_kB"] = static_cast<double>(residentPeak);
        state.counters["rss_after_kB"] = static_cast<double>(residentKiB());
        state.counters["msgs_per_s"] = static_cast<double>(counter.received) / elapsed.count();
        state.counters["cpu_us_per_msg"] = cpu * 1e6 / static_cast<double>(counter.received);
        state.counters["receive_cpu_us_per_msg"] = receiveCpu * 1e6 / static_cast<double>(counter.received);
        state.counters["published_per_s"] = static_cast<double>(burst) / publishing.count();
        state.counters["lost"] = static_cast<double>(burst - counter.received);
    }
}

BENCHMARK(BM_MqttIntake)->Arg(10000)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
