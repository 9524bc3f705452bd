// The room side of a sensor report in a large home (300 rooms, 1,000 devices): the
// aggregate recomputed, the heating re-evaluated and the room notification built; and the
// room JSON of every room, as the components get answers it.
#include "data/device/DeviceEnvironment.h"
#include "data/database.h"
#include "data/device.h"
#include "data/room.h"
#include "driver/Driver.h"
#include "driver/DriverFactory.h"
#include "migration/SchemaMigration.h"
#include "request/Notify.h"
#include "bench/support/QuietStdout.h"
#include "tests/support/QuietDeviceEnvironment.h"
#include "util/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int rooms = 300;
constexpr int devices = 1000;

// A learned sensor that reports the temperature the benchmark gives it.
struct SensorDriver : Driver, Driver::TemperatureSensor, Driver::PresenceSensor {
    SensorDriver(Device& device, std::shared_ptr<StoredProperties> properties) : Driver(device, std::move(properties)) {}

    void start() override {}
    void stop() override {}
    const CapabilitySet& capabilities() const override { return offered; }
    bool supportsLearning() const override { return false; }
    bool isLearned() const override { return true; }
    bool isLearning() const override { return false; }
    bool startLearning(Message*, LearnHandler*) override { return false; }
    bool stopLearning() override { return false; }
    bool isDirect() const override { return false; }
    std::optional<uint32_t> address() const override { return std::nullopt; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }
    double temperature() const override { return celsius; }
    bool presence() const override { return false; }

    // Lists the same two abilities as the sensor interfaces that the struct implements; keep the
    // two in step.
    CapabilitySet offered{Capability::temperature, Capability::presence};
    double celsius = 20.0;
};

// Notifications are built as the process builds them, and dropped.
class CountingEnvironment final : public RoomEnvironment {
public:
    void broadcast(Notify&) override { ++sent; }

    long sent = 0;
};

// The one model the benchmark's devices have: the benchmark drives the rooms itself.
class SensorDrivers final : public DriverFactory {
public:
    // Ignores the model name, so every device made with this factory has a SensorDriver. The
    // static_cast in the report benchmark depends on that.
    std::shared_ptr<Driver> create(const std::string&, Device& device,
                                   const std::shared_ptr<StoredProperties>& properties, bool) override
    {
        return std::make_shared<SensorDriver>(device, properties);
    }
};

// The schema migration keeps a backup under the fixed folders: they lie in a scratch folder.
void useScratchRoot()
{
    // The process id keeps runs at the same time apart. The variable is set before the backup
    // folder's path is asked for, so that the folder is created under the scratch root.
    const auto root = std::filesystem::temp_directory_path() / ("tessarin-room-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(HL::Paths::backupFolder());
}

// The order of the members matters: devicesEnvironment is built from sensorDrivers, and the rooms
// and devices come last so that they are destroyed before the database and environments they were
// given.
struct Home {
    Home()
    {
        useScratchRoot();
        database->exec(Database::OPEN_TIME_SCRIPT);
        Migration::migrate(*database);
        for (int id = 1; id <= rooms; ++id)
            roomList.push_back(std::make_shared<Room>(database, id, HL::RoomType::fromText("living"), false,
                                                      std::weak_ptr<Area>(), true, environment));
        for (int id = 1; id <= devices; ++id) {
            // Spreads 1,000 devices over 300 rooms. Device 1 goes to index 1, which is room 2, and
            // device 300 to index 0. Indexes 1 to 100 get four devices, the others three.
            auto& room = roomList[id % rooms];
            deviceList.push_back(std::make_shared<Device>(devicesEnvironment, database, id, "bench-sensor", Functionality::none, room,
                                                          std::weak_ptr<Thing>(), "ch_1", true));
            room->addDevice(*deviceList.back());
        }
        // Done only once every room has its devices.
        for (auto& room : roomList) room->initialize();
    }

    std::shared_ptr<Database> database = std::make_shared<Database>(":memory:", nullptr);
    CountingEnvironment environment;
    SensorDrivers sensorDrivers;
    QuietDeviceEnvironment devicesEnvironment{sensorDrivers};
    std::vector<std::shared_ptr<Room>> roomList;
    std::vector<std::shared_ptr<Device>> deviceList;
};

// Built on the first call, which both benchmarks make before their loop, so the set-up is not
// timed. The home is then shared, and temperatures set by one run are still there in the next.
Home& home()
{
    static Home instance;
    return instance;
}

void BM_SensorReportChangesTheRoomAggregate(benchmark::State& state)
{
    QuietStdout quiet;
    Home& h = home();
    std::size_t next = 0;
    double celsius = 20.0;
    const long sentBefore = h.environment.sent;
    for (auto _ : state) {
        const auto& device = h.deviceList[next];
        next = (next + 1) % h.deviceList.size();
        // Steps from 18.0 to 25.5 by 0.5, which is 16 values, then starts over. A device's turn
        // comes every 1,000 reports, 8 steps further on, so from its second turn in a run it gets
        // a new value: 20.5, then 24.5, then 20.5.
        celsius = celsius > 25.0 ? 18.0 : celsius + 0.5;
        // Set before sensorChanged(), because temperature() returns this field.
        static_cast<SensorDriver&>(*device->driver()).celsius = celsius;
        // The temporary shared pointer is gone after this line; the reference stays valid because
        // roomList owns the room.
        Room& room = *device->room().lock();
        room.beginChanges();
        room.sensorChanged(RoomSensorKind::temperature, device.get(), false);
        room.endChanges();
    }
    // The home's count runs on over several runs, hence the difference. Divided by the iterations,
    // 1 means one notification per report.
    state.counters["notifications"] =
        benchmark::Counter(double(h.environment.sent - sentBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SensorReportChangesTheRoomAggregate);

// One pass covers all 300 rooms, including freeing the array; divide by 300 for the cost of a
// room.
void BM_RoomJsonOfAllRooms(benchmark::State& state)
{
    Home& h = home();
    for (auto _ : state) {
        Json::Value all(Json::arrayValue);
        for (const auto& room : h.roomList) all.append(room->toJson());
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_RoomJsonOfAllRooms);

} // namespace

// Defines main(), of which a program can have only one: benchmark files linked together with this
// one must do without it.
BENCHMARK_MAIN();
