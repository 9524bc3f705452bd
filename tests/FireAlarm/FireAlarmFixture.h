#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/writer.h>

#include "FireAlarm/Areas.h"
#include "FireAlarm/DeviceGroups.h"
#include "FireAlarm/Devices.h"
#include "FireAlarm/EscalationRule.h"
#include "FireAlarm/GroupActions.h"
#include "FireAlarm/RestorePlan.h"
#include "callback/CallbackService.h"
#include "data/database/SQLStatement.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "request/Notify.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/ListedService.h"
#include "tests/triggers/NotifyRecorder.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/TriggerClassHandler.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceDelay.h"
#include "triggers/properties/ServiceDeviceGroupRestorable.h"
#include "triggers/properties/ServiceDeviceOrderedSet.h"
#include "util/Json.h"
#include "request/RequestError.h"
#include "vesk/VeskHandler.h"

constexpr int64_t second = 1000000000;

// What a smoke detector offers.
inline const CapabilitySet smoke{Capability::smoke};


struct EscalationSetting : FireAlarm::EscalationRule {
    bool none = false;
    bool isNone() const override { return none; }
};

// The fire alarm's properties that the bookkeeping reads, on a service of the tests' own,
// with the service's own device groups.
class AlarmTestService : public ListedService, public FireAlarm::DeviceGroups {
public:
    AlarmTestService(DataStorage& store, ServiceNotifier& notifier, TriggerClassHandler& classes)
        : ListedService(store, notifier, "fireAlarm"), FireAlarm::DeviceGroups(*this, classes)
    {
        properties = {&delay, &commonAreaDelay, &triggeredDevices};
        for (const FireAlarm::GroupRow& row : FireAlarm::groupRows) properties.push_back(&(*this)[row.group]);
    }

    ServiceDelay delay{"delay", *this, 120 * second, 0, 300 * second};
    ServiceDelay commonAreaDelay{"commonAreaDelay", *this, 0, 0, 300 * second};
    ServiceDeviceOrderedSet triggeredDevices{"triggeredDevices", *this};
};

// The home in a real database file (one store for the whole program: a database cannot be
// closed while the process keeps statements of it cached), devices with recording test
// drivers, a clock the test moves, and the bus: a broker of the program's own, the
// process's bus endpoint and a probe that reads back what it publishes.
class FireAlarmFixture : public ::testing::Test {
public:
    struct DeviceRow {
        int64_t id;
        CapabilitySet capabilities;
        std::optional<int64_t> room = std::nullopt;
        const char* functionality = nullptr; // a name of the functionality table, or NULL
        const char* model = "every";
    };

protected:
    // Areas 1 residential ("T-1"), 2 common ("T-2"), 3 sdu, 4 residential ("T-4"); rooms
    // 11 (bed, area 1), 12 (kitchen, area 2), 13 (living, area 3), 14 (bath, area 4), 15
    // (hallway, no area). The site's sdu number is "SDU-1".
    static constexpr const char* homeRows =
        "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES"
        " (1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'flat 1'),"
        " (2, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'common'), 'stairs'),"
        " (3, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'sdu'), 'house'),"
        " (4, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'flat 2');"
        "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (1, 'transNr', 'T-1'),"
        " (2, 'transNr', 'T-2'), (4, 'transNr', 'T-4');"
        "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (11, 'bed', 0, 1), (12, 'kitchen', 0, 2),"
        " (13, 'living', 0, 3), (14, 'bath', 0, 4), (15, 'hallway', 0, NULL);";

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(useScratchRoot());
        ASSERT_TRUE(broker().start());
        ASSERT_TRUE(probe().connect());
        setenv("MQTT_URL", broker().url().c_str(), 1);
    }

    void SetUp() override
    {
        FakeClock::setSeconds(1000);
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks();
        DeviceTestEnvironment::record().sduTransNr = "SDU-1";
        RequestCapture::reset();
        store = &sharedStore();
        vesk = &sharedVesk();
        exec("DELETE FROM device; DELETE FROM Thing; DELETE FROM room; DELETE FROM AreaProperty; DELETE FROM Area;"
             "DELETE FROM ServiceProperty; UPDATE Service SET enabled = 1;");
        classes = std::make_unique<TriggerClassHandler>(*store);
        service = std::make_unique<AlarmTestService>(*store, notifier, *classes);
        notifier.service = service.get();
        areas = std::make_unique<FireAlarm::Areas>(*service, escalation, service->delay, service->commonAreaDelay,
                                                   callbacks(), *vesk);
        areas->setStateCallback({this, &FireAlarmFixture::onAreaState});
        areas->setChangedCallback({this, &FireAlarmFixture::onAreasChanged});
        forgetReports();
    }

    void TearDown() override
    {
        areas.reset();
        notifier.service = nullptr;
        service.reset();
        classes.reset();
        store->clear();
    }

    static e2e::Broker& broker()
    {
        static e2e::Broker instance{false};
        return instance;
    }
    static e2e::MqttProbe& probe()
    {
        static e2e::MqttProbe instance{broker().url()};
        return instance;
    }
    static CallbackService& callbacks()
    {
        static CallbackService instance(&FakeClock::now);
        return instance;
    }
    static DataStorage& sharedStore()
    {
        static EventHub eventHub;
        static DataStorage instance(eventHub, &callbacks());
        static const bool recorded = (instance.setDeviceEnvironment(DeviceTestEnvironment::environment()), true);
        (void)recorded;
        return instance;
    }
    static VeskHandler& sharedVesk()
    {
        static EventHub eventHub;
        static VeskHandler instance(sharedStore(), eventHub);
        return instance;
    }

    // Loads the home with its areas and rooms and these devices, each with a learned test
    // driver offering its capabilities, and sorts them into the trigger classes.
    void loadHome(const std::vector<DeviceRow>& devices)
    {
        exec(homeRows);
        for (const DeviceRow& row : devices) {
            SQLStatement insert(database(),
                                "INSERT INTO device(deviceId, model, funct, roomId) VALUES (?1, ?2, ?3, ?4);");
            ASSERT_TRUE(insert.bindInt64(1, row.id) &&
                        insert.bindText(2, row.model, -1, true, SQLStatement::Lifetime::Transient) &&
                        insert.bindText(3, row.functionality, -1, true, SQLStatement::Lifetime::Transient) &&
                        (row.room ? insert.bindInt64(4, *row.room) : insert.bindNull(4)) && insert.step());
        }
        rows_ = devices;
        ASSERT_NO_FATAL_FAILURE(reload(""));
        service->load();
        notifier.sent.clear();
    }

    // Changes the home's rows and loads the home again, as after a restore: the devices that
    // are left get new drivers with their capabilities, and the classes are sorted again.
    void reload(const std::string& sql)
    {
        if (!sql.empty()) exec(sql);
        ASSERT_TRUE(store->load());
        for (const DeviceRow& row : rows_) {
            if (store->getDevice(row.id)) driverOf(row.id).offered = row.capabilities;
        }
        classes->onDataRead();
    }

    EveryInterfaceDriver& driverOf(int64_t id) { return dynamic_cast<EveryInterfaceDriver&>(*device(id).driver()); }
    Device& device(int64_t id)
    {
        const std::shared_ptr<Device> found = store->getDevice(id);
        EXPECT_TRUE(found) << id;
        return *found;
    }
    Area& area(int64_t id)
    {
        const std::shared_ptr<Area> found = store->getArea(id);
        if (!found) {
            ADD_FAILURE() << "no area " << id;
            std::abort();
        }
        return *found;
    }
    Database& database() { return *store->getDatabase(); }
    void exec(const std::string& sql) { ASSERT_TRUE(database().exec(HL::CStringView(sql))) << sql; }
    bool edit(const std::string& param)
    {
        Json::Value value;
        EXPECT_TRUE(HL::parseJson(param, value)) << param;
        return service->apply(value, nullptr);
    }

    // The calls every driver received since the last look, "<device id> <call>", in order.
    std::vector<std::string> commands(std::initializer_list<int64_t> ids)
    {
        std::vector<std::string> all;
        for (const int64_t id : ids) {
            for (const std::string& call : std::exchange(driverOf(id).calls, {}))
                all.push_back(std::to_string(id) + " " + call);
        }
        return all;
    }
    void forgetCommands(std::initializer_list<int64_t> ids)
    {
        for (const int64_t id : ids) driverOf(id).calls.clear();
    }

    // What the process published on the bus since the last look, in order. The endpoint
    // publishes a fence after it and waits for it, so nothing published before is missed.
    std::vector<e2e::MqttMessage> published()
    {
        const std::string fence = "test/fence/" + std::to_string(++fences_);
        vesk->client().publish_later(fence, "{}");
        EXPECT_TRUE(probe().waitForTopic(fence, std::chrono::seconds(10), seen_)) << fence;
        std::vector<e2e::MqttMessage> messages = probe().messages();
        std::vector<e2e::MqttMessage> found;
        for (; seen_ < messages.size() && messages[seen_].topic != fence; ++seen_) found.push_back(messages[seen_]);
        ++seen_;
        return found;
    }
    // The fire alarm reports among them, each as "<status> <trans_nr> <device_id>[ duplicate]".
    std::vector<std::string> reports()
    {
        std::vector<std::string> found;
        for (const e2e::MqttMessage& message : published()) {
            if (message.topic == alarmTopic) found.push_back(describeReport(message.payload));
        }
        return found;
    }
    static std::string describeReport(const std::string& payload)
    {
        Json::Value message;
        EXPECT_TRUE(HL::parseJson(payload, message)) << payload;
        const Json::Value& val = message["val"];
        std::string text = val["status"].asString() + " " + val["trans_nr"].asString() + " " +
                           val["device_id"].asString();
        for (const Json::Value& tag : message["tags"]) text += " " + tag.asString();
        EXPECT_EQ(message["type"].asString(), "evt.alarm.ext_report") << payload;
        EXPECT_EQ(val["event"].asString(), "fire") << payload;
        return text;
    }
    void forgetReports() { reports(); }

    Json::Value areasJson() const
    {
        Json::Value out;
        areas->toJson(out);
        return out;
    }

    // Runs the main loop's deferred calls at the clock's time, a few passes.
    void runLoop()
    {
        for (int pass = 0; pass < 8; ++pass) callbacks().poll();
    }
    void advanceTo(int64_t seconds) { FakeClock::runUntil(callbacks(), seconds); }

    void onAreaState(int64_t areaId, HL::RoomType roomType, FireAlarm::AreaState state)
    {
        stateCalls.push_back(std::to_string(areaId) + " " + roomType.name().toString() + " " +
                             toString(state).toString());
        // As the fire alarm's reaction changes its properties.
        service->triggeredDevices.markChanged();
        if (onState) onState(areaId, state);
    }
    void onAreasChanged()
    {
        ++changedCalls;
        service->triggeredDevices.markChanged();
    }
    // Forgets the callbacks and notifications seen so far.
    void forgetCalls()
    {
        stateCalls.clear();
        changedCalls = 0;
        notifier.sent.clear();
    }

    static constexpr const char* alarmTopic = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";

    DataStorage* store = nullptr;
    VeskHandler* vesk = nullptr;
    std::unique_ptr<TriggerClassHandler> classes;
    NotifyRecorder notifier;
    EscalationSetting escalation;
    std::unique_ptr<AlarmTestService> service;
    std::unique_ptr<FireAlarm::Areas> areas;
    // "<area id> <room type> <state>" per state callback, in order.
    std::vector<std::string> stateCalls;
    int changedCalls = 0;
    // Runs inside each state callback, as the fire alarm's own reaction would.
    std::function<void(int64_t, FireAlarm::AreaState)> onState;

private:
    // The probe keeps every message of the program: the next look starts where the last
    // one ended, across tests.
    std::vector<DeviceRow> rows_;
    static inline size_t seen_ = 0;
    static inline int fences_ = 0;
};
