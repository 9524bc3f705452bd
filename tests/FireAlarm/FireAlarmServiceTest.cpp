// The fire alarm in the process, on a real database file and devices with recording test
// drivers, on a clock the test moves: the order of the data read, the state time-outs, and
// devices that report at once while the alarm walks them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "harness/PortLock.h"
#include "tests/FireAlarm/AlarmProcess.h"
#include "tests/triggers/NotifyRecorder.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/RequestCapture.h"
#include "util/Json.h"
#include "vesk/VeskAlarmState.h"

namespace {

using FireAlarm::AlarmState;

constexpr int64_t second = 1'000'000'000;
int64_t clockNow = 1000 * second;
int64_t testClock()
{
    return clockNow;
}

// Detector 1 and siren 2 in room 101 of area 1, siren 3 and light 4 in room 102 of area 2.
class FireAlarmService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(useScratchRoot());
        setenv("MQTT_URL", "none://", 1); // refused: the endpoint never connects
    }

    void SetUp() override
    {
        // The app endpoint's port is fixed: the lock of the end-to-end tests.
        ASSERT_TRUE(portLock.acquire());
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        RequestCapture::reset();
        storage = std::make_unique<DataStorage>(eventHub, &callbacks);
        storage->setDeviceEnvironment(DeviceTestEnvironment::environment());
        ASSERT_TRUE(storage->getDatabase()->exec(
            "DELETE FROM device; DELETE FROM room; DELETE FROM Area; DELETE FROM ServiceProperty;"
            "UPDATE Service SET enabled = 1, lastTriggered = NULL;"
            "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
            "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'a'),"
            "(2, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'b');"
            "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1), (102, 'kitchen', 0, 2);"
            "INSERT INTO device(deviceId, model, funct, roomId) VALUES (1, 'every', NULL, 101), (2, 'every', NULL, 101),"
            "(3, 'every', NULL, 102), (4, 'every', 'lighting', 102);"));
        ASSERT_NO_FATAL_FAILURE(startProcess(nullptr));
    }

    // The process over the home, its notifications to the given notifier, else to the
    // tranceiver.
    void startProcess(ServiceNotifier* notifier)
    {
        process.reset();
        process = std::make_unique<AlarmProcess>(*storage, callbacks, eventHub, notifier);
        manager = &process->manager;
        ASSERT_TRUE(storage->load());
        driver(1).offered = {Capability::smoke};
        driver(2).offered = {Capability::siren};
        driver(3).offered = {Capability::siren};
        driver(4).offered = {Capability::powerSwitch};
        manager->triggerClasses().onDataRead();
        alarm().load();
    }

    void TearDown() override
    {
        process.reset();
        storage->clear();
        storage.reset();
    }

    FireAlarm::Service& alarm() { return manager->fireAlarm(); }
    EveryInterfaceDriver& driver(int64_t id)
    {
        return dynamic_cast<EveryInterfaceDriver&>(*storage->getDevice(id)->driver());
    }
    bool request(const char* cmd, const char* param)
    {
        Json::Value data;
        data["cmd"] = cmd;
        data["component"] = "service";
        data["id"] = "fireAlarm";
        HL::parseJson(param, data["param"]);
        const std::unique_ptr<Message> message = RequestCapture::requestOf(data);
        return std::string(cmd) == "set" ? manager->handleSet(message.get()) : manager->handleEdit(message.get());
    }
    void reportSmoke(int64_t id, const char* event, bool active)
    {
        VeskAlarmEvent report;
        report.service = "alarm_fire";
        report.event = event;
        report.active = active;
        report.valid = true;
        eventHub.publishAlarm(*storage->getDevice(id), VeskAlarmEventView(report));
    }
    // Every siren reports each command it gets at once, from inside the command.
    void sirensReportAtOnce()
    {
        for (int64_t id : {2, 3}) {
            driver(id).afterCommand = [this, id] {
                const std::string& call = driver(id).calls.back();
                eventHub.publishSirenState(*storage->getDevice(id), call.rfind("trigger", 0) == 0, 1);
            };
        }
    }
    void advance(int64_t nanoseconds)
    {
        clockNow += nanoseconds;
        for (int pass = 0; pass < 8; ++pass) callbacks.poll();
    }

    e2e::PortLock portLock;
    NotifyRecorder recorder;
    CallbackService callbacks{testClock};
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    std::unique_ptr<AlarmProcess> process;
    ServiceManager* manager = nullptr;
};

// The stored values are read with the model, before any data-read listener is told; the store
// calls those in address order: the trigger classes', then the fire alarm's, so that the classes
// are rebuilt before the alarm lets go of what it held.
TEST_F(FireAlarmService, DataReadRunsManagerThenClassesThenAlarm)
{
    using Listener = DataInterfaces::DataReadListener;
    const Listener* classes = &manager->triggerClasses();
    const Listener* fire = &alarm();
    EXPECT_TRUE(std::less<const Listener*>()(classes, fire));

    // A reload during a fire forces ready without any entry action and reads "enabled" anew.
    alarm().setAlarmState(AlarmState::fire_triggered);
    driver(2).calls.clear();
    ASSERT_TRUE(storage->getDatabase()->exec("UPDATE Service SET enabled = 0;"));
    ASSERT_TRUE(storage->load());
    EXPECT_EQ(alarm().alarmState(), AlarmState::ready);
    EXPECT_FALSE(alarm().enabled().get());
    EXPECT_TRUE(driver(2).calls.empty());
    EXPECT_FALSE(manager->isFireAlarmActive());
}

TEST_F(FireAlarmService, StateTimeoutsMoveTheAlarmOn)
{
    ASSERT_TRUE(request("set", R"({"alarmState": "test"})"));
    EXPECT_EQ(alarm().alarmState(), AlarmState::test_triggering);
    EXPECT_TRUE(manager->isFireAlarmActive());
    advance(1799 * second);
    EXPECT_EQ(alarm().alarmState(), AlarmState::test_triggering);
    advance(1 * second);
    EXPECT_EQ(alarm().alarmState(), AlarmState::test_triggered);
    advance(3 * 3600 * second); // the 3-hour time-out only writes its line
    EXPECT_EQ(alarm().alarmState(), AlarmState::test_triggered);
    ASSERT_TRUE(request("set", R"({"alarmState": "ready"})"));
    EXPECT_EQ(alarm().alarmState(), AlarmState::test_untriggering);
    EXPECT_FALSE(manager->isFireAlarmActive());
    advance(1800 * second);
    EXPECT_EQ(alarm().alarmState(), AlarmState::ready);

    // A remote wait ends by its own time-out.
    ASSERT_TRUE(request("edit", R"({"enabled": false})"));
    EXPECT_FALSE(manager->isFireAlarmActive());
    ASSERT_TRUE(request("edit", R"({"enabled": true})"));
    alarm().setAlarmState(AlarmState::remote_wait_trigger, 5 * second);
    EXPECT_TRUE(manager->isFireAlarmActive());
    advance(5 * second);
    EXPECT_EQ(alarm().alarmState(), AlarmState::remote_triggering);
}

// Sirens that report from inside their own command, while the alarm walks its sirens and its
// maps: nothing is used after it was freed, and the alarm moves on within the call. Then a
// siren deleted while the alarm waits for it.
TEST_F(FireAlarmService, SirensThatReportAtOnceAndASirenDeleted)
{
    sirensReportAtOnce();
    ASSERT_TRUE(request("edit", R"({"delay": 0})"));
    reportSmoke(1, "smoke", true);
    EXPECT_EQ(alarm().alarmState(), AlarmState::fire_triggered);
    ASSERT_TRUE(request("set", R"({"alarmState": "ready"})"));
    EXPECT_EQ(alarm().alarmState(), AlarmState::ready);
    reportSmoke(1, "smoke", false);
    ASSERT_TRUE(request("edit", R"({"enabled": false})"));
    ASSERT_TRUE(request("edit", R"({"enabled": true})"));
    EXPECT_EQ(alarm().alarmState(), AlarmState::ready);

    for (int64_t id : {2, 3}) driver(id).afterCommand = nullptr;
    reportSmoke(1, "smoke", true);
    EXPECT_EQ(alarm().alarmState(), AlarmState::fire_triggering);
    EXPECT_EQ(alarm().sirenHandler().sirensLeft(), 2u);
    eventHub.publishSirenState(*storage->getDevice(3), true, 1);
    EXPECT_EQ(alarm().alarmState(), AlarmState::fire_triggering);
    ASSERT_TRUE(storage->removeDevice(*storage->getDevice(2)));
    EXPECT_EQ(alarm().alarmState(), AlarmState::fire_triggered);
}

// The notifications are written from the properties' texts, the device groups' kept between
// their changes: each is the text of the service's tree, byte for byte, through group edits,
// a fire with its area, sirens and triggered devices, its end, and a load of the home.
TEST_F(FireAlarmService, EveryNotificationIsTheTextOfTheServicesTree)
{
    ASSERT_NO_FATAL_FAILURE(startProcess(&recorder));
    recorder.service = &alarm();
    ASSERT_TRUE(request("edit", R"({"delay": 0, "lights": {"4": {"power": "off", "restore": true}},)"
                                R"( "sirens": {"3": {"siren": null}}, "blacklist": {"1": {"events": null}}})"));
    sirensReportAtOnce();
    reportSmoke(1, "smoke", true);
    EXPECT_NE(alarm().alarmState(), FireAlarm::AlarmState::ready);
    reportSmoke(1, "smoke", false);
    ASSERT_TRUE(request("set", R"({"alarmState": "ready"})"));
    ASSERT_TRUE(request("edit", R"({"lights": {"4": {"power": "on", "restore": false}}, "sirens": {"3": {"siren": "sounding"}}})"));
    // A load sorts the classes from drivers that offer nothing yet; once they offer their
    // capabilities, the classes are sorted again.
    ASSERT_TRUE(storage->load());
    for (int64_t id : {1, 2, 3}) driver(id).offered = {id == 1 ? Capability::smoke : Capability::siren};
    driver(4).offered = {Capability::powerSwitch};
    manager->triggerClasses().onDataRead();
    ASSERT_TRUE(request("edit", R"({"lights": {"4": {"power": null}}})"));
    EXPECT_GE(recorder.checked, 6);
    recorder.service = nullptr;
}

} // namespace
