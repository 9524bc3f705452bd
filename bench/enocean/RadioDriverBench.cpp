// Radio telegrams of 200 taught-in sensors through the packet handler's two deliveries to
// their real drivers, inside the daemon's own services: 100 temperature sensors (FTF55), 50
// presence and light sensors (SR-MDS, two events a telegram) and 50 contacts (STM250). Every
// reading changes. A pass of the main loop follows every 32 telegrams, as the loop paces its
// intake. Measured: the main thread's CPU per telegram, the pass included. The steady figure
// is the instruction count of feedPass under callgrind, divided by the telegrams fed:
//   valgrind --tool=callgrind --toggle-collect='*feedPass*' ./radio_driver_bench
// Run it under the lock of the daemon's port, as the daemon's WebSocket server starts with
// the services:
//   flock /tmp/tessarin-e2e-1989.lock ./radio_driver_bench
#include "data/database.h"
#include "bench/support/ContainerRoot.h"
#include "harness/InProcessContainer.h"
#include "data/device.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "service/MainLoop.h"
#include "service/service.h"
#include "util/Paths.h"
#include "util/log.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using EnOcean::Address;

constexpr int telegramsPerPass = 32;
constexpr int passes = 500;
constexpr std::uint32_t firstSensor = 0x01C00000;

struct Model {
    const char* name;
    int count;
};
constexpr Model models[] = {{"FTF55", 100}, {"SR-MDS", 50}, {"STM250", 50}};

struct Sensor {
    const char* model;
    Address address;
};

std::vector<Sensor> sensors()
{
    std::vector<Sensor> all;
    std::uint32_t address = firstSensor;
    for (const Model& model : models)
        for (int i = 0; i < model.count; ++i) all.push_back({model.name, Address(++address)});
    return all;
}

void seedDatabase(const std::vector<Sensor>& all)
{
    std::string script = "BEGIN;";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        script += "INSERT INTO device (deviceId, model) VALUES (" + id + ", '" + all[i].model + "');";
        script += "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" + id +
                  ", 'deviceAddr', '" + Address::toString(all[i].address) + "');";
    }
    script += "COMMIT;";
    e2e::inProcessContainer().dataStorage.getDatabase()->exec(HL::CStringView(script));
}

Service& loadedServices()
{
    static Service& services = [] () -> Service& {
        prepareContainerRoot("radio-driver-bench");
        HL::setLogLevel(HL::LogLevel::warn);
        Service& built = e2e::inProcessContainer();
        seedDatabase(sensors());
        built.dataStorage.load();
        return built;
    }();
    return services;
}

// A reading of the sensor's model whose value moves with `round`.
Packet telegram(const Sensor& sensor, int round)
{
    const std::uint8_t moving = std::uint8_t(round);
    const std::string model = sensor.model;
    if (model == "STM250") {
        const std::uint8_t db0 = std::uint8_t(0x08 | (round & 1));
        return Packet::makeRadio(Packet::rorg1bs, &db0, 1, sensor.address, Address(Address::allSenders));
    }
    // 4BS data telegram: temperature in db1 (FTF55), light in db2 and presence in db0 (SR-MDS).
    const std::uint8_t db0 = std::uint8_t(0x08 | ((round & 1) << 1));
    const std::uint8_t data[] = {0x00, moving, moving, db0};
    return Packet::makeRadio(Packet::rorg4bs, data, sizeof data, sensor.address, Address(Address::allSenders));
}

// One pass's telegrams as the packet step hands them on, all senders first, then the
// sender's own; then the pass of the main loop.
[[gnu::noinline]] void feedPass(Service& services, const std::vector<Packet>& telegrams,
                                const std::vector<Address>& senders, std::size_t from)
{
    PacketHandler& packets = services.packetHandler;
    for (std::size_t i = from; i < from + telegramsPerPass; ++i) {
        packets.applyPendingListeners();
        packets.dispatch(telegrams[i], Address(Address::allSenders));
        packets.applyPendingListeners();
        packets.dispatch(telegrams[i], senders[i]);
    }
    runPass(services);
}

std::int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void BM_SensorTelegramsToDrivers(benchmark::State& state)
{
    Service& services = loadedServices();
    const std::vector<Sensor> all = sensors();
    // Every telegram of the run is made beforehand: 16,000, each sensor's value changing.
    std::vector<Packet> telegrams;
    std::vector<Address> senders;
    const std::size_t total = std::size_t(passes * telegramsPerPass);
    for (std::size_t i = 0; i < total; ++i) {
        const Sensor& sensor = all[i % all.size()];
        telegrams.push_back(telegram(sensor, int(i / all.size()) + 1));
        senders.push_back(sensor.address);
    }
    std::size_t next = 0;
    std::int64_t cpu = 0;
    for (auto _ : state) {
        const std::int64_t start = threadCpuNanoseconds();
        feedPass(services, telegrams, senders, next);
        cpu += threadCpuNanoseconds() - start;
        next = (next + telegramsPerPass) % total;
    }
    const double fed = double(state.iterations()) * telegramsPerPass;
    state.counters["cpu_us_per_telegram"] = double(cpu) / 1000.0 / fed;
    // Every sensor's device states hold its readings: the drivers reached their things.
    std::size_t filed = 0;
    for (const auto& device : services.dataStorage.devices())
        filed += device.second->states().toJson()["services"].size();
    state.counters["state_services"] = double(filed);
}
BENCHMARK(BM_SensorTelegramsToDrivers)->Iterations(passes)->Unit(benchmark::kMicrosecond);

} // namespace
