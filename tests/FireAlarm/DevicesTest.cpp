// The fire alarm's triggered devices, their list for the app, and the alarms marked cleared
// in the devices' stored states once the alarm is over.
#include "tests/FireAlarm/FireAlarmFixture.h"

#include "harness/SqliteFile.h"
#include "harness/ZwaveNode.h"
#include "thing/Thing.h"
#include "vesk/VeskService.h"

using namespace FireAlarm;

namespace {

using Strings = std::vector<std::string>;

// Runs a Devices object on the service's own triggeredDevices property, so a test can compare
// three views of one change: the kinds kept per device, the list in the property, and the
// notifications that reached the recorder.
class DevicesTest : public FireAlarmFixture {
protected:
    void SetUp() override
    {
        // The base must go first: it creates the service whose property the next line hands to
        // Devices.
        FireAlarmFixture::SetUp();
        devices = std::make_unique<Devices>(service->triggeredDevices);
    }
    void TearDown() override
    {
        // Devices was built on a property of the service, and the base's TearDown destroys that
        // service, so it has to go before.
        devices.reset();
        FireAlarmFixture::TearDown();
    }

    Json::Value listed() const
    {
        Json::Value out;
        service->triggeredDevices.toJson(out);
        return out;
    }
    // The "triggeredDevices" of each notification sent since the last look.
    std::vector<Json::Value> notifiedLists()
    {
        // std::exchange empties the recorder while reading it, so a second call returns just what
        // was sent in between. A notification without the property would add a null to the result
        // and fail the comparison, not be passed over.
        std::vector<Json::Value> lists;
        for (const Json::Value& sent : std::exchange(notifier.sent, {}))
            lists.push_back(sent["param"]["triggeredDevices"]);
        return lists;
    }
    static Json::Value ids(std::initializer_list<int> values)
    {
        // Starting from an array value makes ids({}) an empty array; a default Json::Value would
        // be null and not equal to an emptied list.
        Json::Value list(Json::arrayValue);
        for (const int value : values) list.append(value);
        return list;
    }

    std::unique_ptr<Devices> devices;
};

TEST_F(DevicesTest, ADeviceIsListedOnceWhileAnyKindIsActive)
{
    loadHome({{21, smoke, 11}, {22, smoke, 11}});
    // Four adds give two notifications: the repeated smoke of 22 and the second kind of 21 leave
    // the list as it was.
    devices->add(device(22), AlarmKind::smoke);
    devices->add(device(22), AlarmKind::smoke);
    devices->add(device(21), AlarmKind::temp_rise);
    devices->add(device(21), AlarmKind::overheat);
    // The list keeps the order in which the devices were triggered, so 22 stands before 21.
    EXPECT_EQ(listed(), ids({22, 21}));
    EXPECT_EQ(notifiedLists(), (std::vector<Json::Value>{ids({22}), ids({22, 21})}));
    EXPECT_EQ(devices->kindsOf(21), (AlarmKinds{AlarmKind::temp_rise, AlarmKind::overheat}));

    // 21 still has temp_rise after this, so it stays listed and nothing is sent.
    devices->removeKind(device(21), AlarmKind::overheat);
    EXPECT_TRUE(devices->contains(device(21)));
    EXPECT_EQ(notifiedLists(), std::vector<Json::Value>{});
    // The first removal takes the last kind and with it the device, which sends {22}. The repeat
    // finds nothing to remove and must stay silent.
    devices->removeKind(device(21), AlarmKind::temp_rise);
    devices->removeKind(device(21), AlarmKind::temp_rise);
    EXPECT_FALSE(devices->contains(device(21)));
    EXPECT_EQ(notifiedLists(), std::vector<Json::Value>{ids({22})});
}

// Emptying the list must reach the app, or it keeps showing devices no longer triggered.
TEST_F(DevicesTest, ClearingMovesTheKindsToPendingAndTellsTheApp)
{
    loadHome({{21, smoke, 11}, {22, smoke, 11}});
    devices->add(device(21), AlarmKind::smoke);
    devices->add(device(22), AlarmKind::CO);
    // Drops the notifications of the two adds, so that the one expected below can only come from
    // clear().
    notifier.sent.clear();
    devices->clear();
    EXPECT_EQ(listed(), ids({}));
    EXPECT_EQ(notifiedLists(), std::vector<Json::Value>{ids({})});
    EXPECT_EQ(devices->pendingKindsOf(21), AlarmKinds{AlarmKind::smoke});
    EXPECT_FALSE(devices->contains(device(22)));

    devices->clear();
    EXPECT_EQ(notifiedLists(), std::vector<Json::Value>{}) << "an empty list is not reported again";

    // A kind that is active again, or reported ended, is no longer waiting.
    devices->add(device(21), AlarmKind::smoke);
    // CO of 22 is no longer active here, just pending after the clear: removeKind has to take it
    // out of the pending kinds too.
    devices->removeKind(device(22), AlarmKind::CO);
    EXPECT_TRUE(devices->pendingKindsOf(21).empty());
    EXPECT_TRUE(devices->pendingKindsOf(22).empty());
    EXPECT_TRUE(devices->contains(device(21)));

    // Makes the smoke of 21 pending once more, so the empty result below is the work of
    // forgetPending.
    devices->clear();
    devices->forgetPending();
    EXPECT_TRUE(devices->pendingKindsOf(21).empty());
}

TEST_F(DevicesTest, DeletedAndBlacklistedDevicesLeaveEverything)
{
    loadHome({{21, smoke, 11}, {22, smoke, 11}, {23, smoke, 11}});
    // The two loops with a clear between them leave every device with smoke pending and CO active,
    // so a removal has to reach both sets.
    for (const int64_t id : {21, 22, 23}) devices->add(device(id), AlarmKind::smoke);
    devices->clear();
    for (const int64_t id : {21, 22, 23}) devices->add(device(id), AlarmKind::CO);

    // 21 leaves by deletion and 22 by the blacklist, while 23 is touched by neither and must keep
    // both its list entry and its pending smoke.
    devices->removeDevice(21);
    ASSERT_TRUE(edit(R"({"blacklist": {"22": {"events": "all"}}})"));
    devices->removeBlacklisted(service->blacklist);
    EXPECT_EQ(listed(), ids({23}));
    EXPECT_TRUE(devices->pendingKindsOf(21).empty());
    EXPECT_TRUE(devices->pendingKindsOf(22).empty());
    EXPECT_EQ(devices->pendingKindsOf(23), AlarmKinds{AlarmKind::smoke});
}

// Devices 31 (a heat detector) and 32 (smoke and CO) of one Z-Wave node.
class ClearedMarksTest : public DevicesTest {
protected:
    void SetUp() override
    {
        DevicesTest::SetUp();
        const nlohmann::json report = e2e::zwaveInclusionReport(
            "Detector", {"ch_1", "ch_2"},
            {e2e::zwaveService("alarm_heat", 1), e2e::zwaveService("alarm_fire", 2), e2e::zwaveService("alarm_gas", 2),
             e2e::zwaveService("sensor_temp", 1)});
        exec(e2e::storedZwaveThing(1, "12", report.dump()));
        // Both devices belong to thing 1, and veskGroup ties each to one of its channels. They are
        // inserted here because a DeviceRow has no fields for a thing or a group.
        exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES"
             " (31, 'vesk', NULL, NULL, 1, 'ch_1'), (32, 'vesk', NULL, NULL, 1, 'ch_2');");
        // The empty list adds no devices of its own; the two inserted above are loaded from the
        // database with the rooms and areas. It also keeps reload from casting their drivers to
        // the test driver.
        loadHome({});
        for (const auto& [id, event] : {std::pair<int64_t, const char*>{31, "overheat"}, {31, "temp_rise"},
                                        {32, "smoke"}, {32, "CO"}})
            storeActiveAlarm(id, event);
        // Reads off what the setup published, so the first clearedMarks() of a test starts after
        // it.
        published();
    }

    // Feeds the device's states an "activ" report on those services of its thing for which
    // kindOfEvent knows the event, so that there is a stored alarm to mark as cleared.
    void storeActiveAlarm(int64_t id, const char* event)
    {
        const std::shared_ptr<Thing> thing = device(id).thing().lock();
        ASSERT_TRUE(thing);
        for (const VeskService& service : thing->services()) {
            if (kindOfEvent(service.name(), event))
                device(id).states().onEvent(service, "evt.alarm.report",
                                            std::string(R"({"val_t":"str_map","val":{"event":")") + event +
                                                R"(","status":"activ"}})");
        }
    }

    // "<device id> <service> <event>" of each cleared mark published since the last look.
    Strings clearedMarks()
    {
        Strings marks;
        for (const e2e::MqttMessage& message : published()) {
            if (message.topic != "pt:j1/mt:evt/rt:app/rn:device-states/ad:1") continue;
            Json::Value parsed;
            EXPECT_TRUE(HL::parseJson(message.payload, parsed));
            const std::string addr = parsed["val"]["addr"].asString();
            // The service name lies between "sv:" and the next slash: "sv:alarm_heat/" gives
            // "alarm_heat".
            const size_t name = addr.find("sv:") + 3;
            marks.push_back(parsed["val"]["device_id"].asString() + " " + addr.substr(name, addr.find('/', name) - name) +
                            " " + parsed["val"]["event"].asString());
        }
        return marks;
    }
};

TEST_F(ClearedMarksTest, PendingKindsAreMarkedClearedOnTheirOwnServices)
{
    // Added in the opposite order to the marks expected below: the order of the adds does not
    // decide the order of the marks.
    devices->add(device(31), AlarmKind::temp_rise);
    devices->add(device(31), AlarmKind::overheat);
    devices->add(device(32), AlarmKind::smoke);
    devices->clear();
    devices->markAlarmsCleared(*vesk, *store);
    Strings marks = clearedMarks();
    // The devices go in any order; each one's marks in the order of its thing's services.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, 2) < b.substr(0, 2); });
    // CO of 32 is stored as active too but was never added to the devices, so alarm_gas gets no
    // mark.
    EXPECT_EQ(marks, (Strings{"31 alarm_heat overheat", "31 alarm_heat temp_rise", "32 alarm_fire smoke"}));
    EXPECT_EQ(devices->pendingKindsOf(31), AlarmKinds{});

    // Marking used up the pending kinds, so a second call publishes nothing.
    devices->markAlarmsCleared(*vesk, *store);
    EXPECT_EQ(clearedMarks(), Strings{});
}

TEST_F(ClearedMarksTest, DevicesThatAreGoneAreSkippedAndForgotten)
{
    devices->add(device(31), AlarmKind::temp_rise);
    devices->add(device(32), AlarmKind::CO);
    devices->clear();
    runLoop(); // the stored alarm values reach the database
    // Deleting 31 after the clear leaves a pending entry whose device no longer exists. The reload
    // reads the home from the database again, which is why the loop had to run first.
    reload("DELETE FROM device WHERE deviceId = 31;");
    devices->markAlarmsCleared(*vesk, *store);
    EXPECT_EQ(clearedMarks(), Strings{"32 alarm_gas CO"});
    // The kinds of the missing device are dropped although no mark could be published for them.
    EXPECT_TRUE(devices->pendingKindsOf(31).empty());
}

} // namespace
