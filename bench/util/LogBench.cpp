#include "util/log.h"

#include "bench/support/QuietStdout.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

// GCC takes the replaced global operators below for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every heap allocation of the process is counted, so that each benchmark can report how
// many a log call makes (the facility promises none).
namespace {
std::atomic<long> heapAllocations{0};
}

void* operator new(std::size_t size)
{
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

using namespace HL;

namespace {

const std::string topic = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:12_0";

void setThreshold(LogLevel level) { detail::currentLogLevel = static_cast<std::uint8_t>(level); }

// Reports the heap allocations per iteration made since start.
void reportAllocations(benchmark::State& state, long start)
{
    state.counters["heap_allocs_per_call"] = benchmark::Counter(
        static_cast<double>(heapAllocations.load() - start) / static_cast<double>(state.iterations()));
    state.counters["line_buffer_bytes"] = static_cast<double>(sizeof(LogLineBuffer));
}

void BM_LogSuppressed(benchmark::State& state)
{
    setThreshold(LogLevel::info);
    const long start = heapAllocations.load();
    for (auto _ : state) log(LogLevel::debug, "VeskHandler", "onMqttEvent", "() topic=", topic, " id=", 42ll);
    reportAllocations(state, start);
    setThreshold(LogLevel::debug);
}
BENCHMARK(BM_LogSuppressed);

// A line's parts as formatLogLine appends them, every text looked at for what to escape.
void formatLine(benchmark::State& state, const std::string& shownTopic)
{
    const long start = heapAllocations.load();
    for (auto _ : state) {
        LogLineBuffer& line = logLineBuffer();
        line.appendAll("VeskHandler", ": ");
        LogLine(line).appendAll("onMqttEvent", "() topic=", shownTopic, " id=", 42ll, " value=", 21.5);
        benchmark::DoNotOptimize(line.finishLine());
    }
    reportAllocations(state, start);
}

void BM_LogLineFormatOnly(benchmark::State& state)
{
    formatLine(state, topic);
}
BENCHMARK(BM_LogLineFormatOnly);

// The same with a topic that holds control characters and a UTF-8 name.
void BM_LogLineFormatEscaping(benchmark::State& state)
{
    formatLine(state, topic + "/K\u00FCche\r\n\x1b[2K");
}
BENCHMARK(BM_LogLineFormatEscaping);

void BM_LogWritten(benchmark::State& state)
{
    setThreshold(LogLevel::debug);
    QuietStdout quiet;
    const long start = heapAllocations.load();
    for (auto _ : state)
        log(LogLevel::info, "VeskHandler", "onMqttEvent", "() topic=", topic, " id=", 42ll, " value=", 21.5);
    reportAllocations(state, start);
}
BENCHMARK(BM_LogWritten);

// The line of each app request that the main thread handles ("Message: processing ...").
void BM_LogRequestLine(benchmark::State& state)
{
    const std::string request = R"({"msg":{"data":{"cmd":"get","component":"room","id":307,"requestId":9},)"
                                R"("dst":"tessarin","src":"app","type":"request","user":null},"ver":"amberQuay"})";
    setThreshold(LogLevel::debug);
    QuietStdout quiet;
    const long start = heapAllocations.load();
    for (auto _ : state) log(LogLevel::info, "Message", "processing ", request);
    reportAllocations(state, start);
}
BENCHMARK(BM_LogRequestLine);

// Whole pieces repeated to at least size bytes.
std::string repeatedTo(std::size_t size, const std::string& piece)
{
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

// The escaping alone, of a line's text of about 389 bytes.
void escapeText(benchmark::State& state, const std::string& text)
{
    std::string out(4 * text.size(), '\0');
    for (auto _ : state) benchmark::DoNotOptimize(escapeInto({out.data(), out.size()}, text));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_LogEscapePlain(benchmark::State& state)
{
    escapeText(state, repeatedTo(389, "() topic=" + topic + " id=42 ").substr(0, 389));
}
BENCHMARK(BM_LogEscapePlain);

void BM_LogEscapeUtf8(benchmark::State& state)
{
    escapeText(state, repeatedTo(389, "K\u00FCche, G\u00E4ste-WC, B\u00FCro: 21,5 \u00B0C \u20AC; "));
}
BENCHMARK(BM_LogEscapeUtf8);

} // namespace
