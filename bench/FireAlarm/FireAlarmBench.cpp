// The main thread's cost of an alarm over a large home: 100 areas of three rooms each (300
// rooms) and 1,000 devices, every one of them in a device group with its value and restore
// flag set. Measured: arming every area by one sensor each, running every group action,
// and giving everything back.
#include "FireAlarm/Areas.h"
#include "FireAlarm/DeviceGroups.h"
#include "FireAlarm/EscalationRule.h"
#include "FireAlarm/GroupActions.h"
#include "FireAlarm/RestorePlan.h"
#include "bench/support/QuietStdout.h"
#include "bench/support/ResidentMemory.h"
#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "harness/Broker.h"
#include "request/Notify.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/TriggerClassHandler.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceDelay.h"
#include "util/Json.h"
#include "util/JsonTextObject.h"
#include "util/Paths.h"
#include "vesk/VeskHandler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Times given to the delay properties are in nanoseconds, so 120 * second is 120,000,000,000,
// which needs the 64-bit type.
constexpr int64_t second = 1000000000;
constexpr int areaCount = 100;
constexpr int roomCount = 300;

// Set up during static initialisation, so TESSARIN_ROOT names this folder before any benchmark
// runs. The process id keeps two runs at the same time apart, and the last argument of setenv
// replaces a value inherited from the shell.
const fs::path scratchRoot = [] {
    const fs::path root = fs::temp_directory_path() / ("tessarin-firealarm-bench-" + std::to_string(::getpid()));
    setenv("TESSARIN_ROOT", root.c_str(), 1);
    fs::create_directories(root);
    return root;
}();

// An empty scratch root for a new database file.
struct FreshRoot {
    FreshRoot()
    {
        fs::remove_all(scratchRoot / "var");
        fs::create_directories(fs::path(HL::Paths::backupFolder()));
    }
};

// Sends nothing. DoNotOptimize keeps the call for the message's data in the measured work.
struct CountingNotifier : ServiceNotifier {
    void broadcast(Notify& notify) override { benchmark::DoNotOptimize(notify.data()); }
};

struct FullEscalation : FireAlarm::EscalationRule {
    bool isNone() const override { return false; }
};

// The kinds of device, by id: lights, appliances, heaters, locks, and one smoke sensor per
// area.
struct Kind {
    // A kind reaches from this id to the one before the next entry's firstId; the last kind ends
    // at deviceCount.
    int firstId;
    const char* functionality;
    CapabilitySet capabilities;
};
// Entries must stay in ascending order of firstId, because kindOf takes the last match.
// BM_ArmEveryArea takes the smoke sensors by index 4, and Home's constructor repeats the bounds
// 301, 551, 801 and 901 as literals, so a change here must be made there too. The functionality is
// pasted into SQL as it stands, hence the quotes inside the text and the bare NULL.
const Kind kinds[] = {
    {1, "'lighting'", {Capability::powerSwitch, Capability::dimmer, Capability::color}},
    {301, "'appliance'", {Capability::powerSwitch}},
    {551, "'heating'", {Capability::powerSwitch, Capability::thermostatMode}},
    {801, "NULL", {Capability::lockState, Capability::autoLock}},
    {901, "NULL", {Capability::smoke}},
};
constexpr int deviceCount = 1000;

const Kind& kindOf(int id)
{
    // Id 600 passes 1, 301 and 551 but not 801, so it ends on the heating entry. An id below 1
    // would fall back to the first entry.
    const Kind* found = &kinds[0];
    for (const Kind& kind : kinds) {
        if (id >= kind.firstId) found = &kind;
    }
    return *found;
}

class BenchService final : public ServiceValue {
public:
    BenchService(DataStorage& store, ServiceNotifier& notifier, TriggerClassHandler& classes)
        : ServiceValue(notifier), store_(store), groups(*this, classes)
    {
    }
    void reset() override {}
    DataStorage* dataStorage() const override { return &store_; }
    HL::TemporaryStringView name() const override { return "fireAlarm"; }
    bool edit(const Json::Value& param, Message* request) override { return set(param, request); }
    bool validateSet(const Json::Value&, Message*) override { return true; }
    bool set(const Json::Value& param, Message* request) override
    {
        // Declared before the batch, so it is destroyed after it and spans the whole change. The
        // commit is reached only if setAll accepted the parameters.
        ServiceValueTransaction hold(*this);
        ServicePropertyTransaction batch(database());
        return batch.setAll(param, properties, request) && batch.commit(request);
    }
    bool loadProperties() override { return true; }
    void addJson(Json::Value& out) const override
    {
        for (const ServiceProperty* property : properties) property->toJson(out[property->name()]);
    }
    void addJsonText(HL::JsonTextObject& out) const override
    {
        for (const ServiceProperty* property : properties) property->appendJsonText(out.member(property->name()));
    }

    DataStorage& store_;
    ServiceDelay delay{"delay", *this, 120 * second, 0, 300 * second};
    ServiceDelay commonAreaDelay{"commonAreaDelay", *this, 0, 0, 300 * second};
    FireAlarm::DeviceGroups groups;
    // Holds pointers to members of this object, including those inside groups, so the service must
    // stay where it was built. The same list serves setting and both JSON writers.
    ServicePropertyTransaction::PropertyList properties{&delay,           &commonAreaDelay, &groups.lights,
                                                        &groups.appliances, &groups.heaters, &groups.locks};
};

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

// The areas, rooms and devices, loaded before anything keeps statements of the database.
bool loadHome(DataStorage& store)
{
    // Rows that refer to others go first: devices name rooms, and rooms and area properties name
    // areas. One transaction covers the deletions and all the inserts.
    std::string script = "BEGIN; DELETE FROM device; DELETE FROM room; DELETE FROM AreaProperty; DELETE FROM Area;";
    for (int area = 1; area <= areaCount; ++area) {
        script += "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (" + std::to_string(area) +
                  ", (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'flat');"
                  "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (" +
                  std::to_string(area) + ", 'transNr', 'T-" + std::to_string(area) + "');";
    }
    for (int room = 1; room <= roomCount; ++room) {
        // Rooms are dealt to the areas in turn: rooms 1, 101 and 201 fall in area 1, room 300 in
        // area 100.
        script += "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (" + std::to_string(room) +
                  ", 'bed', 0, " + std::to_string((room - 1) % areaCount + 1) + ");";
    }
    // Devices are dealt to the rooms in the same way. Sensors 901 to 1000 land in rooms 1 to 100,
    // and so in areas 1 to 100, which gives each area exactly one sensor.
    for (int id = 1; id <= deviceCount; ++id) {
        script += "INSERT INTO device(deviceId, model, funct, roomId) VALUES (" + std::to_string(id) +
                  ", 'every', " + kindOf(id).functionality + ", " + std::to_string((id - 1) % roomCount + 1) + ");";
    }
    script += "COMMIT;";
    const std::shared_ptr<Database> database = store.getDatabase();
    if (!database) fail("no database");
    if (!database->exec(HL::CStringView(script))) fail("the rows were refused");
    return store.load();
}

// A broker of the benchmark's own, which the bus endpoint connects to.
struct Bus {
    Bus()
    {
        if (!broker.start()) fail("the broker did not start");
        setenv("MQTT_URL", broker.url().c_str(), 1);
    }
    e2e::Broker broker{false};
};

// The home on a database file, the bus endpoint on a broker of its own, the trigger classes
// and the service with every group value set.
struct Home {
    // The body runs after all members are built, so a failed load is noticed only here, before the
    // devices are touched.
    Home()
    {
        DeviceTestEnvironment::passHooks = &callbacks;
        if (!loaded) fail("the home could not be loaded");
        for (const auto& [id, device] : store.devices()) {
            // The cast to a reference throws if a device has another driver, so a wrong model
            // cannot go unnoticed.
            auto& driver = dynamic_cast<EveryInterfaceDriver&>(*device->driver());
            driver.offered = kindOf(int(id)).capabilities;
            // States that differ from the alarm's, so that every group action records.
            driver.on = id >= 301;
            driver.level = 30;
            driver.colour = {1, 2, 3, 4, 5};
        }
        classes.onDataRead();
        Json::Value param;
        for (int id = 1; id <= deviceCount; ++id) {
            const std::string key = std::to_string(id);
            // Ids 1 to 300 go under lights and 301 to 550 under appliances; the device id as text
            // is the key within its group.
            if (id < 551) param[id < 301 ? "lights" : "appliances"][key]["restore"] = true;
            if (id >= 801 && id < 901) param["locks"][key]["lockState"] = "unlocked";
        }
        if (!service.set(param, nullptr)) fail("the device groups could not be set");
    }
    ~Home()
    {
        // The areas hold references to the service, the callbacks and the bus endpoint, so they go
        // first, while the store still has its devices.
        areas.reset();
        store.clear();
    }

    // Without this, the recorded calls would pile up from one iteration to the next.
    void forgetCommands()
    {
        for (const auto& [id, device] : store.devices()) dynamic_cast<EveryInterfaceDriver&>(*device->driver()).calls.clear();
        DeviceTestEnvironment::record() = DeviceTestEnvironment::Record();
    }
    void applyGroups()
    {
        FireAlarm::applyDeviceGroups(plan, service.groups);
    }

    // Members are built in the order declared, and that order matters: the bus sets MQTT_URL
    // before the endpoint exists, and the root is emptied before the store is made.
    QuietStdout quiet;
    Bus bus;
    FreshRoot root;
    CallbackService callbacks;
    EventHub eventHub;
    DataStorage store{eventHub, &callbacks, &DeviceTestEnvironment::environment()};
    // A member rather than a call in the constructor's body, so that the rows are loaded between
    // the building of the store and that of its users below.
    const bool loaded = loadHome(store);
    VeskHandler vesk{store, eventHub};
    TriggerClassHandler classes{store};
    CountingNotifier notifier;
    BenchService service{store, notifier, classes};
    FullEscalation escalation;
    // Held by pointer so that the destructor can drop it ahead of the other members.
    std::unique_ptr<FireAlarm::Areas> areas = std::make_unique<FireAlarm::Areas>(
        service, escalation, service.delay, service.commonAreaDelay, callbacks, vesk);
    FireAlarm::RestorePlan plan;
};

void BM_ArmEveryArea(benchmark::State& state)
{
    Home home;
    // Declared after home, so these shared pointers are released before the store is cleared.
    std::vector<std::shared_ptr<Device>> sensors;
    for (int id = kinds[4].firstId; id <= deviceCount; ++id) sensors.push_back(home.store.getDevice(id));
    for (auto _ : state) {
        for (const std::shared_ptr<Device>& sensor : sensors)
            home.areas->onSensorAlarm(*sensor, FireAlarm::AlarmKind::smoke, true);
        state.PauseTiming();
        if (home.areas->aggregateState() != FireAlarm::AreaState::triggered) state.SkipWithError("not armed");
        // Puts the areas back off the clock, so that the next iteration arms them anew.
        home.areas->reset();
        state.ResumeTiming();
    }
    state.counters["areas"] = double(sensors.size());
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_ArmEveryArea)->Unit(benchmark::kMicrosecond);

void BM_RunEveryGroupAction(benchmark::State& state)
{
    Home home;
    for (auto _ : state) {
        home.applyGroups();
        state.PauseTiming();
        // The next run then records into an empty plan, as the first did.
        home.plan.clear();
        home.forgetCommands();
        state.ResumeTiming();
    }
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_RunEveryGroupAction)->Unit(benchmark::kMicrosecond);

void BM_GiveEverythingBack(benchmark::State& state)
{
    Home home;
    for (auto _ : state) {
        state.PauseTiming();
        home.applyGroups();
        // Guards against timing a restore that has nothing to do. Applying the groups stays off
        // the clock, and its commands are forgotten before the restore is timed.
        if (home.plan.empty()) state.SkipWithError("nothing recorded");
        home.forgetCommands();
        state.ResumeTiming();
        home.plan.restore(home.store);
    }
    state.counters["residentKiB"] = double(residentKiB());
}
BENCHMARK(BM_GiveEverythingBack)->Unit(benchmark::kMicrosecond);

} // namespace
