// The device list and the room list that follows it.
#include "tests/triggers/TriggersFixture.h"

#include <functional>

#include "util/Json.h"

namespace {

class DeviceSets : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        // Devices 12 and 30 share room 3, device 7 is in room 5 and device 40 has no room. The
        // tests also use 99, which is not loaded at all.
        loadHome({{12, {}, nullptr, 3}, {7, {}, nullptr, 5}, {30, {}, nullptr, 3}, {40, {}, nullptr, std::nullopt}});
    }

    // Both comparisons include the order, as the lists are ordered by when a device was added.
    void expectLists(std::vector<int64_t> devices, std::vector<int64_t> rooms)
    {
        EXPECT_EQ(service->triggeredDevices.ids(), devices);
        EXPECT_EQ(service->triggeredRooms.rooms(), rooms);
    }
    // What the last notification said of both lists.
    void expectNotified(const char* devices, const char* rooms)
    {
        // Ends this helper before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(notifier.sent.empty());
        EXPECT_EQ(notifier.sent.back()["param"]["triggeredDevices"], parse(devices));
        EXPECT_EQ(notifier.sent.back()["param"]["triggeredRooms"], parse(rooms));
    }
    void add(int64_t id)
    {
        // Changes are gathered while the hold lives and reported when it goes out of scope, so
        // each call of add or remove gives at most one notification.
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
    // With 12 gone, room 3 is held by 30, which was added after 7. Room 5 therefore moves to the
    // front although no room came or went.
    expectLists({7, 30}, {5, 3});
    expectNotified("[7, 30]", "[5, 3]");
    remove(7);
    expectLists({30}, {3});
    EXPECT_EQ(notifier.sent.size(), 5u);

    // Neither call changes the list, so the count of notifications stays at five.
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
        // Device 30 still holds room 3 and comes before 7, so the rooms are 3, 5 both before and
        // after. The room list must not count as changed just because its source did.
        EXPECT_FALSE(service->hasChanged(service->triggeredRooms));
    }
    expectLists({30, 7}, {3, 5});
}

TEST_F(DeviceSets, ClearEmptiesBothWithoutAReport)
{
    add(12);
    add(7);
    notifier.sent.clear();
    // clear is called without a hold and sends nothing by itself.
    service->triggeredDevices.clear();
    expectLists({}, {});
    EXPECT_TRUE(notifier.sent.empty());
    // Changing another property sends the next notification, which carries both lists in full and
    // so shows them empty.
    service->confirmed.setInternal(true);
    expectNotified("[]", "[]");
}

TEST_F(DeviceSets, ARoomSetBuiltOverAListShowsItsRoomsAtOnce)
{
    add(7);
    add(12);
    notifier.sent.clear();
    {
        // The list already has a listener, the service's own room set. The new set still reads the
        // present devices when it is built: 7 gives room 5, then 12 gives room 3.
        ServiceDeviceRoomSet rooms("rooms", *service, service->triggeredDevices);
        EXPECT_EQ(rooms.rooms(), (std::vector<int64_t>{5, 3}));
        EXPECT_TRUE(notifier.sent.empty());
        // The list keeps its first listener.
        add(30);
        EXPECT_EQ(rooms.rooms(), (std::vector<int64_t>{5, 3}));
    }
    // The end of the second set must not detach the first one, which still follows the list:
    // removing 7 leaves room 3 alone.
    EXPECT_EQ(service->triggeredRooms.rooms(), (std::vector<int64_t>{5, 3}));
    remove(7);
    EXPECT_EQ(service->triggeredRooms.rooms(), (std::vector<int64_t>{3}));
}

// Both lists' texts, kept between their changes, are the texts of their trees, byte for byte:
// after each change of a table of list states, and again with no change in between.
TEST_F(DeviceSets, TheTextsAreTheTreesTextsInEveryListState)
{
    // The steps build on each other, so their order matters. After the sixth the list holds 12, 7,
    // 30, 40, 99 and the large id; the three removals then leave 30, 40 and that id, hence 3
    // devices and 1 room.
    const struct {
        const char* change;
        std::function<void()> make;
        std::size_t devices;
        std::size_t rooms;
    } steps[] = {
        {"empty lists", [] {}, 0, 0},
        {"a device in a room", [&] { add(12); }, 1, 1},
        {"a device in another room", [&] { add(7); }, 2, 2},
        {"a device in a room listed already", [&] { add(30); }, 3, 2},
        {"a device listed already", [&] { add(12); }, 3, 2},
        {"devices without a room or missing, one beyond a double's integers", [&] {
             add(40);
             add(99);
             // This is 2^53 + 1. A text made by way of a double would end in 992 instead of 993.
             add(9007199254740993);
         }, 6, 2},
        {"the first device gone: the rooms change their order", [&] { remove(12); }, 5, 2},
        {"the last device of a room gone", [&] { remove(7); }, 4, 1},
        {"a device that adds no room gone", [&] { remove(99); }, 3, 1},
        {"the lists emptied", [&] { service->triggeredDevices.clear(); }, 0, 0},
        {"a device again", [&] { add(7); }, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // The first pass reads the texts right after the change, the second reads them with
        // nothing changed in between. A text kept too long fails in the first, one damaged by
        // being read in the second.
        for (const char* when : {"at once", "again"}) {
            const ServiceProperty* lists[] = {&service->triggeredDevices, &service->triggeredRooms};
            for (const ServiceProperty* list : lists) {
                Json::Value tree;
                list->toJson(tree);
                std::string text;
                list->appendJsonText(text);
                EXPECT_EQ(text, HL::toJsonText(tree)) << list->name() << ' ' << when;
            }
        }
        EXPECT_EQ(service->triggeredDevices.ids().size(), step.devices);
        EXPECT_EQ(service->triggeredRooms.rooms().size(), step.rooms);
    }
}

// A room set that outlives its list keeps its last rooms and no longer reads the list.
TEST_F(DeviceSets, ARoomSetOutlivingItsListKeepsItsRooms)
{
    // Held by pointer so that it can be destroyed before the room set; as plain locals the two
    // would go in the opposite order.
    auto devices = std::make_unique<ServiceDeviceOrderedSet>("devices", *service);
    ServiceDeviceRoomSet rooms("rooms", *service, *devices);
    devices->add(7);
    EXPECT_EQ(rooms.rooms(), std::vector<int64_t>{5});
    devices.reset();
    // The list is gone, so this call must neither touch its memory nor empty the rooms.
    rooms.update(false);
    EXPECT_EQ(rooms.rooms(), std::vector<int64_t>{5});
}

} // namespace
