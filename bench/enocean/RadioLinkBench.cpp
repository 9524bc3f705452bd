// Framing and dispatching 10,000 radio telegrams that arrive on the serial line in random
// pieces: the main thread's CPU time per telegram in the gateway's poll and the packet step,
// with 100 devices listening. The telegrams come from a fake module on a pseudo-terminal;
// the time the module's thread and the kernel spend on the line is not counted.
#include "../support/QuietStdout.h"
#include "data/datastorage.h"
#include "enocean/BaseAddressHandler.h"
#include "enocean/Gateway.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "eventhub/EventHub.h"
#include "harness/EnOceanModule.h"
#include "util/Paths.h"
#include "util/log.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

constexpr int telegramCount = 10000;
constexpr int deviceCount = 100;
constexpr std::uint32_t firstDevice = 0x01800000u;

// Runs during static initialization, so TESSARIN_ROOT is set before any benchmark asks HL::Paths
// for a path; the 1 replaces a value inherited from the shell. The process id keeps two runs at
// once apart.
const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-radio-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    return root;
}();

// The clock advances only while the calling thread runs, so sleeps and other threads add nothing.
// Widening the seconds first keeps the product in 64 bits: 2 s and 5 ns give 2,000,000,005.
std::int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class CountingDevice : public EnOcean::Listener {
public:
    bool onPacket(const Packet& packet, EnOcean::Address) override
    {
        std::uint8_t db3, db2, db1, db0;
        // Adds the result of the read, not one per call; the four data bytes themselves are
        // dropped.
        received += packet.get4bsData(db3, db2, db1, db0);
        return true;
    }
    int received = 0;
};

// 10,000 4BS telegrams of the 100 devices in turn, cut into pieces of 1 to 64 bytes.
std::vector<Bytes> pieces()
{
    Bytes stream;
    for (int i = 0; i < telegramCount; ++i) {
        // Telegram 205 comes from device 5, 0x01800005, so each device sends 100 of the 10,000.
        // The addresses must match those registered with addListener below.
        const std::uint32_t sender = firstDevice + std::uint32_t(i % deviceCount);
        const Bytes frame = e2e::EnOceanModule::frame(
            e2e::EnOceanModule::radioErp1,
            {0xA5, 0x00, std::uint8_t(i), 0x40, 0x08, std::uint8_t(sender >> 24), std::uint8_t(sender >> 16),
             std::uint8_t(sender >> 8), std::uint8_t(sender), 0x00},
            {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x48, 0});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // A fixed seed with a plain modulo gives the same cuts on every run and standard library.
    std::mt19937 random(7);
    std::vector<Bytes> cut;
    for (std::size_t at = 0; at < stream.size();) {
        // At least 1, so the loop always advances; the minimum trims the last piece, so with 10
        // bytes left a draw of 40 yields 10.
        const std::size_t length = std::min<std::size_t>(stream.size() - at, 1 + random() % 64);
        cut.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    return cut;
}

void BM_FrameAndDispatchTelegrams(benchmark::State& state)
{
    fs::remove_all(scratchRoot);
    fs::create_directories(fs::path(HL::Paths::database()).parent_path());
    e2e::EnOceanModule module;
    if (!module.plugInto(HL::Paths::enoceanDevice())) return state.SkipWithError("no pseudo-terminal");
    QuietStdout quiet;
    EventHub eventHub;
    DataStorage storage(eventHub);
    Gateway gateway;
    EnOcean::BaseAddressHandler baseAddressHandler(storage, gateway);
    PacketHandler packetHandler(gateway, baseAddressHandler);
    HL::setLogLevel(HL::LogLevel::info);
    std::vector<std::shared_ptr<CountingDevice>> devices;
    for (int i = 0; i < deviceCount; ++i) {
        devices.push_back(std::make_shared<CountingDevice>());
        packetHandler.addListener(firstDevice + std::uint32_t(i), devices.back());
    }
    const std::vector<Bytes> cut = pieces();

    std::int64_t cpu = 0;
    for (auto _ : state) {
        // The counts are cumulative within an iteration, so without this reset the check for lost
        // telegrams would fail from the second one on.
        for (auto& device : devices) device->received = 0;
        for (const Bytes& piece : cut) {
            module.inject(piece);
            module.waitUntilSent();
            // Starts after the injection and the wait, which stay out of the sum.
            const std::int64_t start = threadCpuNanoseconds();
            gateway.poll();
            packetHandler.processPackets();
            cpu += threadCpuNanoseconds() - start;
        }
        int received = 0;
        // Picks up what was still on its way after the last piece. At least one pass runs, since
        // received starts at 0; a telegram that never comes ends the wait after 1,000 sleeps of 1
        // ms.
        for (int pass = 0; pass < 1000 && received < telegramCount; ++pass) {
            usleep(1000);
            const std::int64_t start = threadCpuNanoseconds();
            gateway.poll();
            packetHandler.processPackets();
            cpu += threadCpuNanoseconds() - start;
            received = 0;
            for (auto& device : devices) received += device->received;
        }
        // Also catches duplicates, which would push the sum above 10,000.
        if (received != telegramCount) return state.SkipWithError("telegrams were lost");
    }
    // cpu spans all iterations: 500,000,000 ns over 5 iterations is 10,000 ns per telegram.
    state.counters["cpu_ns_per_telegram"] = double(cpu) / double(state.iterations()) / telegramCount;
    state.counters["pieces"] = double(cut.size());
    fs::remove_all(scratchRoot);
}
BENCHMARK(BM_FrameAndDispatchTelegrams)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
