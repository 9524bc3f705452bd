// Round trips of a small get request through the running daemon's WebSocket endpoint, with
// one client and with ten at once, and the request rate that one client can sustain.
// The main loop's pass of 2.5 ms, taking at most 16 requests, bounds both.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/Broker.h"
#include "harness/Daemon.h"

namespace {

using Clock = std::chrono::steady_clock;

// A bare WebSocket client that counts the responses it receives; the echoes of the other
// clients' requests are skipped without parsing.
class Client {
public:
    bool connect()
    {
        char error[256] = "";
        for (int attempt = 0; attempt < 100 && !connection_; ++attempt) {
            connection_ = mg_connect_websocket_client("127.0.0.1", 1989, 0, error, sizeof error, "/", nullptr,
                                                      &Client::onData, nullptr, this);
            if (!connection_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return connection_ != nullptr;
    }
    ~Client()
    {
        if (connection_)
            mg_close_connection(connection_);
    }

    void send(const std::string& text)
    {
        mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    }

    // Waits until `count` responses have arrived in all.
    void waitForResponses(uint64_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return responses_ >= count; });
    }
    uint64_t responses()
    {
        std::lock_guard lock(mutex_);
        return responses_;
    }

private:
    static int onData(mg_connection*, int flags, char* data, size_t length, void* self)
    {
        const std::string_view text(data, length);
        if ((flags & 0xf) == MG_WEBSOCKET_OPCODE_TEXT && text.find(R"("type":"response")") != std::string_view::npos) {
            auto* client = static_cast<Client*>(self);
            std::lock_guard lock(client->mutex_);
            ++client->responses_;
            client->changed_.notify_all();
        }
        return 1;
    }

    mg_connection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t responses_ = 0;
};

const std::string request =
    R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"bench","data":{"cmd":"get","component":"house"}}})";

struct Setup {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::Daemon> daemon;
    std::array<Client, 10> clients;
    bool ready = false;

    Setup()
    {
        mg_init_library(0);
        if (!broker.start())
            return;
        daemon = std::make_unique<e2e::Daemon>(broker);
        if (!daemon->start())
            return;
        ready = std::all_of(clients.begin(), clients.end(), [](Client& client) { return client.connect(); });
    }
};

Setup* setup = nullptr;

void start(const benchmark::State&) { setup = new Setup; }

void stop(const benchmark::State&)
{
    delete setup;
    setup = nullptr;
}

double percentile(std::vector<double>& values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// Each thread drives its own client: request, wait for the response, repeat.
void RoundTrip(benchmark::State& state)
{
    if (!setup->ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    Client& client = setup->clients[state.thread_index()];
    std::vector<double> latencies;
    uint64_t answered = client.responses();
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        client.send(request);
        client.waitForResponses(++answered);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    state.counters["median_ms"] = benchmark::Counter(percentile(latencies, 0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(percentile(latencies, 0.99), benchmark::Counter::kAvgThreads);
}
BENCHMARK(RoundTrip)->Setup(start)->Teardown(stop)->Threads(1)->Threads(10)->UseRealTime()->MinTime(3);

// One client sends a batch of requests without waiting, then waits for every answer.
void SustainedRate(benchmark::State& state)
{
    if (!setup->ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    Client& client = setup->clients[0];
    const int batch = static_cast<int>(state.range(0));
    uint64_t answered = client.responses();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            client.send(request);
        answered += batch;
        client.waitForResponses(answered);
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
}
BENCHMARK(SustainedRate)->Setup(start)->Teardown(stop)->Arg(160)->UseRealTime()->MinTime(3);

} // namespace
