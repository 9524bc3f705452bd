// Round trips of a small get request through the running daemon's WebSocket endpoint, with
// one client and with ten at once, and the request rate that one client can sustain.
// The main loop's pass of 2.5 ms, taking at most 16 requests, bounds both. Then, in a home of
// 300 rooms and 1,000 Vesk devices: gets of one whole room, device or the house by ten clients
// at once, the daemon's CPU for a get of every component at once, and the export of the whole
// database, with the daemon's memory around it.
#include <benchmark/benchmark.h>
#include <civetweb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "bench/support/MainThreadCpu.h"
#include "bench/support/ResidentMemory.h"
#include "harness/SqliteFile.h"
#include "bench/support/VeskHome.h"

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
        if (connection_) sendAtOnce();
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
    // A frame goes out as a header write and a payload write; an app's client sends them at
    // once, where a client that waits for the acknowledgement of the header before it sends
    // the payload measures the daemon's delayed acknowledgement, tens of milliseconds. The
    // library gives no access to its socket: every socket of the process connected to the
    // endpoint gets TCP_NODELAY.
    static void sendAtOnce()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == 1989) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
        }
    }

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

    explicit Setup(bool home = false)
    {
        mg_init_library(0);
        if (!broker.start())
            return;
        daemon = std::make_unique<e2e::Daemon>(broker);
        if (home && !seedHome())
            return;
        if (!daemon->start())
            return;
        ready = std::all_of(clients.begin(), clients.end(), [](Client& client) { return client.connect(); });
        // The endpoint listens before the home is loaded: the first answer marks the end of
        // the start, which no round trip should count.
        for (Client& client : clients) {
            if (!ready) break;
            client.send(request);
            client.waitForResponses(1);
        }
    }

    // A first run creates the database; the home goes into it before the second.
    bool seedHome()
    {
        if (!daemon->start() || !daemon->waitForLine("Tessarin: starting...") || daemon->stop() != 0)
            return false;
        e2e::SqliteFile database(daemon->databasePath());
        return database.exec(homeScript());
    }
};

Setup* setup = nullptr;

void start(const benchmark::State&) { setup = new Setup; }
void startHome(const benchmark::State&) { setup = new Setup(true); }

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

std::string getRequest(const char* component, int64_t id)
{
    return std::string(R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"bench","data":{"cmd":"get",)") +
           R"("component":")" + component + R"(","id":)" + std::to_string(id) + "}}}";
}

// The gets one client cycles through: every room, every device, or the house.
enum class Target { room, device, house };

std::vector<std::string> targetRequests(Target target)
{
    std::vector<std::string> requests;
    switch (target) {
    case Target::room:
        for (int i = 0; i < homeRooms; ++i) requests.push_back(getRequest("room", firstHomeRoom + i));
        break;
    case Target::device:
        for (int i = 0; i < homeDevices; ++i) requests.push_back(getRequest("device", 1 + i));
        break;
    case Target::house:
        requests.push_back(request);
        break;
    }
    return requests;
}

// Each thread drives its own client through the rooms (range 0), the devices (range 1) or the
// house (range 2), one get at a time.
void GetComponent(benchmark::State& state)
{
    if (!setup->ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const auto target = static_cast<Target>(state.range(0));
    const std::vector<std::string> requests = targetRequests(target);
    Client& client = setup->clients[state.thread_index()];
    std::vector<double> latencies;
    uint64_t answered = client.responses();
    size_t next = static_cast<size_t>(state.thread_index()) * 37;
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        client.send(requests[next++ % requests.size()]);
        client.waitForResponses(++answered);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    constexpr const char* labels[] = {"room", "device", "house"};
    state.SetLabel(labels[state.range(0)]);
    state.counters["median_ms"] = benchmark::Counter(percentile(latencies, 0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(percentile(latencies, 0.99), benchmark::Counter::kAvgThreads);
}
BENCHMARK(GetComponent)->Setup(startHome)->Teardown(stop)->Arg(0)->Arg(1)->Arg(2)->Threads(10)->UseRealTime()->MinTime(3);

// The CPU time of every thread of a process, user and system, in nanoseconds.
int64_t processNanoseconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last parenthesis: utime is the 14th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int index = 3; index < 14; ++index) fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return (user + system) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

// One client asks for every component at once, one request at a time; the other clients
// receive its echoes. The daemon's CPU per answer: all its threads, and its main thread alone.
void GetAllComponents(benchmark::State& state)
{
    if (!setup->ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const std::string request =
        R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"bench","data":{"cmd":"get","component":null,)"
        R"("param":{"components":["device","room","area","thing","state","mode","timer","shortcut","house","service","hub","error"]}}}})";
    const pid_t daemon = setup->daemon->pid();
    Client& client = setup->clients[0];
    uint64_t answered = client.responses();
    const int64_t processBefore = processNanoseconds(daemon);
    const int64_t mainBefore = mainThreadNanoseconds(daemon);
    for (auto _ : state) {
        client.send(request);
        client.waitForResponses(++answered);
    }
    const double answers = static_cast<double>(state.iterations());
    state.counters["daemon_cpu_ms"] = double(processNanoseconds(daemon) - processBefore) / 1e6 / answers;
    state.counters["main_thread_ms"] = double(mainThreadNanoseconds(daemon) - mainBefore) / 1e6 / answers;
}
BENCHMARK(GetAllComponents)->Setup(startHome)->Teardown(stop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The export of the whole home, one request at a time; the daemon's resident memory is
// sampled throughout.
void Export(benchmark::State& state)
{
    if (!setup->ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const pid_t daemon = setup->daemon->pid();
    const long before = residentKiB(daemon);
    std::atomic<bool> exporting = true;
    long peak = before;
    std::thread sampler([&] {
        while (exporting) {
            peak = std::max(peak, residentKiB(daemon));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string request =
        R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"bench","data":{"cmd":"get","component":"config"}}})";
    Client& client = setup->clients[0];
    uint64_t answered = client.responses();
    for (auto _ : state) {
        client.send(request);
        client.waitForResponses(++answered);
    }
    exporting = false;
    sampler.join();
    state.counters["rss_before_kB"] = double(before);
    state.counters["rss_peak_kB"] = double(peak);
    state.counters["rss_after_kB"] = double(residentKiB(daemon));
    state.counters["db_kB"] = double(std::filesystem::file_size(setup->daemon->databasePath()) / 1024);
}
BENCHMARK(Export)->Setup(startHome)->Teardown(stop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace
