/*
 * Gives the trigger tests a database, a home of devices and a service to act on. One DataStorage
 * serves the whole test program, while the classes and the service are built anew in SetUp for
 * each test and dropped in TearDown. A test first calls loadHome, which inserts device rows,
 * reloads the store, sets what each driver offers and only then builds the classes and loads the
 * service. From there it changes the service or its devices and looks at the notifier, the
 * database or the captured requests.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callback/CallbackService.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/ListedService.h"
#include "tests/triggers/NotifyRecorder.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/TriggerClassHandler.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/ServiceBoolProperty.h"
#include "triggers/properties/ServiceDelay.h"
#include "triggers/properties/ServiceDeviceGroupRestorable.h"
#include "triggers/properties/ServiceDeviceOrderedSet.h"
#include "triggers/properties/ServiceDeviceRoomSet.h"
#include "triggers/properties/ServiceLastTriggered.h"
#include "triggers/properties/ServiceReadOnlyTime.h"
#include "util/Json.h"
#include "util/Paths.h"
#include "request/RequestError.h"


// Nanoseconds in 64 bits: 300 * second is 300000000000, which would not fit a 32-bit integer.
constexpr int64_t second = 1000000000;

// A service of the tests' own with one property of each kind.
class TestService : public ListedService {
public:
    TestService(DataStorage& store, ServiceNotifier& notifier, TriggerClassHandler& classes,
                std::string name = "fireAlarm")
        : ListedService(store, notifier, std::move(name)),
          sirens("sirens", *this, classes.sirens(), {"siren", "sounding", {""}}),
          heaters("heaters", *this, classes.heaters(), true, {"power", "off", {""}})
    {
        // The list points into this object, so the service has to stay at one address while the
        // list is in use; the fixture keeps it in a unique_ptr.
        properties = {&confirmed, &lastTriggered, &lastTested, &delay, &triggeredDevices, &triggeredRooms, &sirens,
                      &heaters};
    }

    // Only counted, so that a test can tell whether and how often a reset was asked for.
    void reset() override { ++resets; }

    ServiceBoolProperty confirmed{"confirmed", *this};
    ServiceLastTriggered lastTriggered{"lastTriggered", *this, &FakeClock::wallSeconds};
    ServiceReadOnlyTime lastTested{"lastTested", *this, &FakeClock::wallSeconds};
    ServiceDelay delay{"delay", *this, 120 * second, 0, 300 * second};
    ServiceDeviceOrderedSet triggeredDevices{"triggeredDevices", *this};
    // Takes a reference to triggeredDevices and therefore stands after it: members are constructed
    // in the order of their declaration.
    ServiceDeviceRoomSet triggeredRooms{"triggeredRooms", *this, triggeredDevices};
    ServiceDeviceGroup sirens;
    ServiceDeviceGroupRestorable heaters;
    int resets = 0;
};

// A fresh database of the current schema in a scratch root, its home model, the trigger
// classes and the test service; devices get the test drivers.
class TriggersFixture : public ::testing::Test {
protected:
    struct DeviceRow {
        int64_t id;
        CapabilitySet capabilities;
        const char* functionality = nullptr; // a name of the functionality table, or NULL
        std::optional<int64_t> room = std::nullopt;
    };

    void SetUp() override
    {
        // The root comes before the first use of the store, which is made on demand by
        // sharedStore. A failed ASSERT here ends SetUp, and the test body is then not run.
        ASSERT_TRUE(useScratchRoot());
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &sharedCallbacks();
        RequestCapture::reset();
        store = &sharedStore();
        // Needs the store pointer set above, because exec and load go through it. An ASSERT that
        // fails inside the helper returns from the helper only and SetUp goes on.
        resetDatabase();
        classes = std::make_unique<TriggerClassHandler>(*store);
        // Built from the notifier and the classes, so it comes after both; the notifier gets its
        // pointer back to the service once that exists.
        service = std::make_unique<TestService>(*store, notifier, *classes);
        notifier.service = service.get();
        ASSERT_TRUE(store->getDatabase() && store->getDatabase()->isOpen());
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the notifier lets go of its raw pointer before the
        // service is destroyed, and the service goes before the classes it was built from.
        notifier.service = nullptr;
        service.reset();
        classes.reset();
        store->clear();
    }

    // One store for the whole test program: a database cannot be closed while the process
    // keeps statements of it cached. Each test starts from its schema's own rows.
    static DataStorage& sharedStore()
    {
        static EventHub eventHub;
        static DataStorage store(eventHub, &sharedCallbacks());
        // The comma expression runs setDeviceEnvironment and yields true; as the initializer of a
        // static it runs once, on the first call, before any caller gets the store.
        static const bool recorded = (store.setDeviceEnvironment(DeviceTestEnvironment::environment()), true);
        (void)recorded;
        return store;
    }
    static CallbackService& sharedCallbacks()
    {
        static CallbackService callbacks;
        return callbacks;
    }
    void resetDatabase()
    {
        // The trigger goes first, so that it is no longer there when the statements after it
        // change rows a previous test left.
        exec("DROP TRIGGER IF EXISTS refuseUpdate;"
             "DELETE FROM device;"
             "DELETE FROM ServiceProperty;"
             "UPDATE Service SET enabled = 1, lastTriggered = NULL;");
        // The store outlives the tests, so it has to read the emptied tables again before a new
        // test uses it.
        ASSERT_TRUE(store->load());
    }

    // Loads the home with these devices: each gets a learned test driver with its
    // capabilities, and the classes are built from them as at the end of a load.
    void loadHome(const std::vector<DeviceRow>& devices)
    {
        for (const DeviceRow& row : devices) {
            // A device without a room gets NULL in roomId instead of a number.
            SQLStatement insert(database(), "INSERT INTO device(deviceId, model, funct, roomId) VALUES (?1, 'every', ?2, ?3);");
            ASSERT_TRUE(insert.bindInt64(1, row.id) && insert.bindText(2, row.functionality, -1, true,
                                                                        SQLStatement::Lifetime::Transient) &&
                        (row.room ? insert.bindInt64(3, *row.room) : insert.bindNull(3)) && insert.step());
        }
        // The order matters: the load creates the devices from the rows, only then is there a
        // driver to give capabilities to, and onDataRead comes after that because the classes are
        // built from those capabilities.
        ASSERT_TRUE(store->load());
        for (const DeviceRow& row : devices) driverOf(row.id).offered = row.capabilities;
        classes->onDataRead();
        service->load();
        // Whatever loading sent is dropped, so a test sees only the notifications of its own
        // actions.
        notifier.sent.clear();
    }

    // A cast to a reference throws std::bad_cast when the device has another kind of driver, so a
    // wrong setup does not pass unnoticed.
    EveryInterfaceDriver& driverOf(int64_t id) { return dynamic_cast<EveryInterfaceDriver&>(*device(id).driver()); }
    Device& device(int64_t id)
    {
        // This shared_ptr ends with the function; the returned reference stays valid only as long
        // as the store keeps the device.
        const std::shared_ptr<Device> found = store->getDevice(id);
        EXPECT_TRUE(found) << id;
        return *found;
    }

    Database& database() { return *store->getDatabase(); }

    int64_t count(const std::string& sql)
    {
        SQLStatement select(database(), sql);
        // A select without a row fails the check and returns -1, which no COUNT can give.
        int64_t value = -1;
        EXPECT_TRUE(select.next() && select.getInt64(0, value)) << sql;
        return value;
    }
    void exec(const std::string& sql) { ASSERT_TRUE(database().exec(HL::CStringView(sql))) << sql; }

    static std::unique_ptr<Message> request() { return RequestCapture::request(); }
    static std::vector<std::string> errors() { return RequestCapture::errorTexts(); }
    static Json::Value parse(const std::string& text)
    {
        Json::Value value;
        EXPECT_TRUE(HL::parseJson(text, value)) << text;
        return value;
    }

    Json::Value json(const ServiceProperty& property) const
    {
        Json::Value out;
        property.toJson(out);
        return out;
    }

    DataStorage* store = nullptr;
    std::unique_ptr<TriggerClassHandler> classes;
    NotifyRecorder notifier;
    // Declared last and so destroyed first, ahead of the notifier and the classes it was built
    // from.
    std::unique_ptr<TestService> service;
};
