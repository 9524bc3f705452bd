// The device list and the room list that follows it.
#include "tests/triggers/TriggersFixture.h"

namespace {

class DeviceSets : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        loadHome({{12, {}, nullptr, 3}, {7, {}, nullptr, 5}, {30, {}, nullptr, 3}, {40, {}, nullptr, std::nullopt}});
    }

    void expectLists(std::vector<int64_t> devices, std::vector<int64_t> rooms)
    {
        EXPECT_EQ(service->triggeredDevices.ids(), devices);
        EXPECT_EQ(service->triggeredRooms.rooms(), rooms);
    }
    // What the last notification said of both lists.
    void expectNotified(const char* devices, const char* rooms)
    {
        ASSERT_FALSE(notifier.sent.empty());
        EXPECT_EQ(notifier.sent.back()["param"]["triggeredDevices"], parse(devices));
        EXPECT_EQ(notifier.sent.back()["param"]["triggeredRooms"], parse(rooms));
    }
    void add(int64_t id)
    {
        ServiceValueTransaction hold(*service);
        service->triggeredDevices.add(id);
    }
    void remove(int64_t id)
    {
        ServiceValueTransaction hold(*service);
        service->triggeredDevices.remove(id);
    }
};

TEST_F(DeviceSets, RoomsFollowTheDevicesInOrderOfTheirFirstDevice)
{
    add(12);
    add(7);
    add(30);
    expectLists({12, 7, 30}, {3, 5});
    EXPECT_EQ(notifier.sent.size(), 3u);
    expectNotified("[12, 7, 30]", "[3, 5]");

    remove(12);
    expectLists({7, 30}, {5, 3});
    expectNotified("[7, 30]", "[5, 3]");
    remove(7);
    expectLists({30}, {3});
    EXPECT_EQ(notifier.sent.size(), 5u);

    add(30);    // listed already
    remove(12); // not listed
    EXPECT_EQ(notifier.sent.size(), 5u);

    // A device without a room, or missing from the home, adds no room.
    add(40);
    add(99);
    expectLists({30, 40, 99}, {3});
    remove(40);
    expectLists({30, 99}, {3});
    EXPECT_FALSE(service->hasChanged(service->triggeredRooms));
}

TEST_F(DeviceSets, ARoomWithAnotherListedDeviceStaysUnreported)
{
    add(12);
    add(30);
    add(7);
    notifier.sent.clear();
    {
        ServiceValueTransaction hold(*service);
        service->triggeredDevices.remove(12);
        EXPECT_TRUE(service->hasChanged(service->triggeredDevices));
        EXPECT_FALSE(service->hasChanged(service->triggeredRooms));
    }
    expectLists({30, 7}, {3, 5});
}

TEST_F(DeviceSets, ClearEmptiesBothWithoutAReport)
{
    add(12);
    add(7);
    notifier.sent.clear();
    service->triggeredDevices.clear();
    expectLists({}, {});
    EXPECT_TRUE(notifier.sent.empty());
    service->confirmed.setInternal(true);
    expectNotified("[]", "[]");
}

TEST_F(DeviceSets, ARoomSetBuiltOverAListShowsItsRoomsAtOnce)
{
    add(7);
    add(12);
    notifier.sent.clear();
    {
        ServiceDeviceRoomSet rooms("rooms", *service, service->triggeredDevices);
        EXPECT_EQ(rooms.rooms(), (std::vector<int64_t>{5, 3}));
        EXPECT_TRUE(notifier.sent.empty());
        // The list keeps its first listener.
        add(30);
        EXPECT_EQ(rooms.rooms(), (std::vector<int64_t>{5, 3}));
    }
    EXPECT_EQ(service->triggeredRooms.rooms(), (std::vector<int64_t>{5, 3}));
    remove(7);
    EXPECT_EQ(service->triggeredRooms.rooms(), (std::vector<int64_t>{3}));
}

// A room set that outlives its list keeps its last rooms and no longer reads the list.
TEST_F(DeviceSets, ARoomSetOutlivingItsListKeepsItsRooms)
{
    auto devices = std::make_unique<ServiceDeviceOrderedSet>("devices", *service);
    ServiceDeviceRoomSet rooms("rooms", *service, *devices);
    devices->add(7);
    EXPECT_EQ(rooms.rooms(), std::vector<int64_t>{5});
    devices.reset();
    rooms.update(false);
    EXPECT_EQ(rooms.rooms(), std::vector<int64_t>{5});
}

} // namespace
