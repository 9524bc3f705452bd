// The daemon's resident memory before, at the peak of and 10 s after three kinds of load: a
// burst of 50,000 device events on the bus, one WebSocket frame of 16 MB (refused for its
// size), and one just under the payload limit, which is parsed and answered like a restore of
// a large home. The counters are kilobytes of VmRSS; each case runs once against its own daemon.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "bench/support/ResidentMemory.h"
#include "harness/MqttProbe.h"
#include "util/Memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The largest size seen while sampling for the given time.
long peakKilobytes(pid_t pid, std::chrono::milliseconds during)
{
    long peak = 0;
    for (const auto end = Clock::now() + during; Clock::now() < end; std::this_thread::sleep_for(20ms))
        peak = std::max(peak, residentKiB(pid));
    return peak;
}

template <typename Load>
void measure(benchmark::State& state, Load load)
{
    for (auto _ : state) {
        e2e::Broker broker(false);
        if (!broker.start()) {
            state.SkipWithError("no broker");
            return;
        }
        e2e::Daemon daemon(broker);
        if (!daemon.start() || !daemon.waitForLine("Tessarin: starting...")) {
            state.SkipWithError("no daemon");
            return;
        }
        std::this_thread::sleep_for(2s); // settled after its start
        state.counters["before_kB"] = double(residentKiB(daemon.pid()));
        std::thread sampler([&] { state.counters["peak_kB"] = double(peakKilobytes(daemon.pid(), 8s)); });
        load(broker);
        sampler.join();
        std::this_thread::sleep_for(10s);
        state.counters["after10s_kB"] = double(residentKiB(daemon.pid()));
        daemon.stop();
    }
}

void BM_EventBurst(benchmark::State& state)
{
    measure(state, [](e2e::Broker& broker) {
        e2e::MqttProbe bus(broker.url());
        if (!bus.connect("none/#"))
            return;
        const std::string topic = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0";
        for (int i = 0; i < 50000; ++i) {
            bus.publish(topic, R"({"ver":"1","type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":)" +
                                   std::to_string(20 + i % 10) +
                                   R"(,"props":{"unit":"C"},"tags":[],"src":"zw","uid":"u)" + std::to_string(i) +
                                   R"(","ctime":"2026-01-01T00:00:00+0000"})");
        }
    });
}
BENCHMARK(BM_EventBurst)->Iterations(1)->Unit(benchmark::kSecond);

// A request whose text is `size` bytes in all.
void sendRequestOfSize(std::size_t size)
{
    e2e::AppClient app;
    if (!app.connect())
        return;
    const std::string start = R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"app","data":{"cmd":"get","x":")";
    const std::string end = R"("}}})";
    app.send(start + std::string(size - start.size() - end.size(), 'x') + end);
    std::this_thread::sleep_for(2s);
}

void BM_LargeWebSocketFrame(benchmark::State& state)
{
    measure(state, [](e2e::Broker&) { sendRequestOfSize(16 * 1024 * 1024); });
}
BENCHMARK(BM_LargeWebSocketFrame)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FrameAtThePayloadLimit(benchmark::State& state)
{
    measure(state, [](e2e::Broker&) { sendRequestOfSize(HL::maxPayloadBytes); });
}
BENCHMARK(BM_FrameAtThePayloadLimit)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
