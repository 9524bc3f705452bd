// The cost of a property request and of rebuilding the trigger classes: one property set
// and committed on the database file, and a reload of the eight classes over 1,000 devices.
#include "bench/support/QuietStdout.h"
#include "bench/support/ResidentMemory.h"
#include "callback/CallbackService.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/TriggerClassHandler.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceDelay.h"
#include "util/JsonTextObject.h"
#include "util/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs during static initialisation, before any benchmark starts, and replaces any TESSARIN_ROOT
// inherited from the shell. The process id in the folder name keeps runs at the same time apart.
const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-triggers-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    fs::create_directories(root);
    return root;
}();

// Delivers nothing: it reads each notification's data so that the compiler cannot drop that work,
// and counts the call.
struct CountingNotifier : ServiceNotifier {
    void broadcast(Notify& notify) override { benchmark::DoNotOptimize(notify.data()); ++sent; }
    int64_t sent = 0;
};

// The smallest service around one stored property. The JSON entry points refuse everything,
// because the benchmark hands the value straight to delay through a transaction.
class BenchService final : public ServiceValue {
public:
    BenchService(DataStorage& store, ServiceNotifier& notifier) : ServiceValue(notifier), store_(store) {}
    void reset() override {}
    DataStorage* dataStorage() const override { return &store_; }
    HL::TemporaryStringView name() const override { return "fireAlarm"; }
    bool edit(const Json::Value&, Message*) override { return false; }
    bool validateSet(const Json::Value&, Message*) override { return false; }
    bool set(const Json::Value&, Message*) override { return false; }
    bool loadProperties() override { return delay.load(); }
    void addJson(Json::Value& out) const override { delay.toJson(out[delay.name()]); }
    void addJsonText(HL::JsonTextObject& out) const override { delay.appendJsonText(out.member(delay.name())); }

    DataStorage& store_;
    // Declared after store_, so the reference that dataStorage() uses is already bound when delay
    // receives *this.
    ServiceDelay delay{"delay", *this, 120000000000, 0, 300000000000};
};

// An empty scratch root for a new database file.
struct FreshRoot {
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count, and each call builds a Home that inserts ids from 1 again, so the earlier files have
    // to go first.
    FreshRoot()
    {
        fs::remove_all(scratchRoot / "var");
        fs::create_directories(fs::path(HL::Paths::backupFolder()));
    }
};

// A fresh home on the database file, with the given number of devices on the test drivers.
struct Home {
    explicit Home(int devices)
    {
        DeviceTestEnvironment::passHooks = &callbacks;
        std::string script = "BEGIN;";
        static const char* const functionalities[] = {"lighting", "heating", "appliance", "siren", "NULL"};
        for (int id = 1; id <= devices; ++id) {
            const char* functionality = functionalities[id % 5];
            // NULL goes in unquoted, so the column holds an SQL NULL and not a text. Device 1 gets
            // 'heating', device 4 NULL and device 5 'lighting'.
            const std::string quoted = functionality[0] == 'N' ? "NULL" : std::string("'") + functionality + "'";
            script += "INSERT INTO device(deviceId, model, funct) VALUES (" + std::to_string(id) + ", 'every', " +
                      quoted + ");";
        }
        script += "COMMIT;";
        Database& database = *store.getDatabase();
        // The rows have to be in the database before load() reads it. With no devices the script
        // is an empty transaction.
        database.exec(HL::CStringView(script));
        store.load();
        // A mix of switches, dimmers, sirens, locks, thermostats and smoke sensors.
        static const CapabilitySet offers[] = {
            {Capability::powerSwitch}, {Capability::powerSwitch, Capability::dimmer}, {Capability::siren},
            {Capability::lockState},   {Capability::thermostatMode},                  {Capability::smoke, Capability::siren},
            {Capability::temperature}};
        // Needs the loaded devices, as it changes their drivers; a driver of another type throws
        // std::bad_cast. Device 5 offers smoke and siren, device 7 only a power switch. Of 1,000
        // devices, 286 offer a siren (remainders 2 and 5).
        for (const auto& [id, device] : store.devices())
            dynamic_cast<EveryInterfaceDriver&>(*device->driver()).offered = offers[id % 7];
    }
    ~Home() { store.clear(); }

    // The order of the members matters: the folders exist before the store is built, and callbacks
    // and eventHub, which the store is given, are destroyed after it.
    QuietStdout quiet;
    FreshRoot root;
    CallbackService callbacks;
    EventHub eventHub;
    DataStorage store{eventHub, &callbacks, &DeviceTestEnvironment::environment()};
};

void BM_SetAndCommitOneProperty(benchmark::State& state)
{
    Home home(0);
    CountingNotifier notifier;
    BenchService service(home.store, notifier);
    service.load();
    int64_t seconds = 30;
    for (auto _ : state) {
        // Both transactions are built and ended within each iteration, so their cost is part of
        // the measured time; batch ends before hold.
        ServiceValueTransaction hold(service);
        ServicePropertyTransaction batch(service.database());
        const bool done = batch.set(service.delay, Json::Value(Json::Int64(seconds)), nullptr) && batch.commit(nullptr);
        if (!done) state.SkipWithError("the set failed");
        // Alternates 30 and 31, so no iteration sets the value that the one before it set.
        seconds = seconds == 30 ? 31 : 30;
    }
    // The total over all iterations of this run, not a figure per iteration.
    state.counters["notifications"] = double(notifier.sent);
}
BENCHMARK(BM_SetAndCommitOneProperty)->Unit(benchmark::kMicrosecond);

void BM_ReloadTriggerClasses(benchmark::State& state)
{
    Home home(int(state.range(0)));
    TriggerClassHandler classes(home.store);
    // Only the reload is timed; the home and the handler are built once, outside the loop, so each
    // pass after the first rebuilds classes that are already filled.
    for (auto _ : state) classes.onDataRead();
    // Read after the last reload, while the home and the classes are still alive, so the resident
    // memory includes both.
    state.counters["sirens"] = double(classes.sirens().devices().size());
    state.counters["lights"] = double(classes.lights().devices().size());
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_ReloadTriggerClasses)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
