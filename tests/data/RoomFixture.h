/*
 * Gives the room tests a Room on a scratch database with scripted surroundings. The fixture leaves
 * one row in the room table, sets the fake clock to 1000 seconds and passes its recording
 * environment to the rooms it makes. What a room sends out is appended to the environment's lists
 * in call order, while its questions about mode, fire alarm and pending switching are answered
 * from fields the test sets beforehand. Commands to devices end up in the call list of their test
 * driver, which takeCalls reads and empties.
 */
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "callback/CallbackService.h"
#include "data/rooms/RoomEnvironment.h"
#include "data/rooms/RoomPropertySet.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "request/Notify.h"
#include "tests/support/FakeClock.h"
#include "tests/data/DeviceFixture.h"
#include "util/Json.h"

// What rooms asked of the process during a test, with the answers the test chose.
class RecordingRoomEnvironment final : public RoomEnvironment {
public:
    void broadcast(Notify& notify) override
    {
        notificationTexts.push_back(notify.dataText());
        notifications.push_back(std::as_const(notify).data());
    }
    void publishRoomEvents(const Room&, const RoomPropertySet& changed) override
    {
        // Keeps the order of the set, so tests can compare the order of properties as well as
        // their presence.
        std::vector<RoomProperty> properties(changed.begin(), changed.end());
        roomEvents.push_back(std::move(properties));
    }
    void tellRoomEdited(const Room& room) override { editedRooms.push_back(room.id()); }
    std::string houseModeName() const override { return mode == HouseModeCode::sleep ? "sleep" : "home"; }
    HouseModeCode houseMode() const override { return mode; }
    bool isFireAlarmActive() const override { return fireAlarm; }
    std::string sduTransNr() const override { return sdu; }
    bool isSwitchingPending(const Device& device, bool wanted) override
    {
        return pending.contains({device.id(), wanted});
    }
    bool expediteSwitching(const Device& device, bool wanted) override
    {
        return expeditable.contains({device.id(), wanted});
    }
    CallbackService* callbacks() override { return &callbackService; }
    EventHub* eventHub() override { return &hub; }

    CallbackService callbackService{&FakeClock::now};
    EventHub hub;
    std::vector<Json::Value> notifications;
    std::vector<std::string> notificationTexts;
    std::vector<std::vector<RoomProperty>> roomEvents;
    std::vector<int64_t> editedRooms;
    HouseModeCode mode = HouseModeCode::home;
    bool fireAlarm = false;
    std::string sdu;
    // Pairs of device id and wanted state: {13, false} reports a pending switch-off of device 13
    // and says nothing about switching it on.
    std::set<std::pair<int64_t, bool>> pending;
    std::set<std::pair<int64_t, bool>> expeditable;
};

// A room on a fresh database whose devices are test drivers, with a recording environment.
class RoomFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        FakeClock::setSeconds(1000);
        ASSERT_TRUE(database->exec("DELETE FROM room; INSERT INTO room (roomId, roomType, outside) VALUES (4, 'living', 0);"));
    }

    // Builds the object only and adds no row. A second call with the same id yields a room that
    // reads the stored settings, which is how tests imitate a restart once the deferred writes are
    // flushed.
    std::shared_ptr<Room> makeRoom(int64_t id = 4)
    {
        return std::make_shared<Room>(database, id, HL::RoomType::fromText("living"), false, std::weak_ptr<Area>(),
                                      false, environment);
    }

    // A learned test device of the room, entered as the device model enters it.
    std::shared_ptr<Device> join(Room& room, int64_t id, CapabilitySet capabilities,
                                 Functionality functionality = Functionality::none)
    {
        auto device = makeDevice("every", capabilities, functionality, {}, id);
        // The list shares ownership of the device for the length of the test, since the room is
        // handed only a reference.
        devices.push_back(device);
        room.addDevice(*device);
        return device;
    }

    static EveryInterfaceDriver& driver(const std::shared_ptr<Device>& device) { return driverOf(*device); }

    // The driver calls of every device since the last look, then forgotten.
    std::vector<std::string> takeCalls(const std::shared_ptr<Device>& device)
    {
        return std::exchange(driver(device).calls, {});
    }

    // Needs at least one notification, because back() on an empty vector is undefined.
    const Json::Value& lastNotification() const { return environment.notifications.back(); }

    RecordingRoomEnvironment environment;
    std::vector<std::shared_ptr<Device>> devices;
};
