/*
 * Checks how the event hub hands a publication to its subscribers. A subscription binds an object
 * and one of its methods and returns a CallbackPromise; publishing runs the bound methods before
 * it returns, so the tests can look at the results at once. A subscription lasts no longer than
 * its handle, and a handle may outlive the hub.
 */
#include "eventhub/EventHub.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

// The hub carries devices by reference only; these tests need no more of one.
class Device {};

namespace {

HouseModeCode mode(int code)
{
    return static_cast<HouseModeCode>(code);
}

// Records what arrives. Devices are kept by address, so a test sees that the very object published
// was handed on and not a copy.
struct Subscriber {
    std::vector<std::tuple<const Device*, bool, int>> sirens;
    std::vector<std::pair<int, int>> modes;
    std::vector<std::pair<const Device*, int>> buttons;
    int resets = 0;

    void onSiren(Device& device, bool on, std::int8_t sirenMode) { sirens.emplace_back(&device, on, sirenMode); }
    void onMode(HouseModeCode previous, HouseModeCode current)
    {
        modes.emplace_back(static_cast<int>(previous), static_cast<int>(current));
    }
    void onButton(Device& device, std::int32_t button) { buttons.emplace_back(&device, button); }
    void onReset() { ++resets; }
};

TEST(EventHub, PublicationsReachTheirChannelsSubscribersWithTheValuesAsPassed)
{
    EventHub hub;
    Subscriber first, second;
    Device device;
    // The handles need names: a discarded one would end its subscription at once, and the
    // publication would not reach the method.
    CallbackPromise sirenHandle = hub.onSirenState({&first, &Subscriber::onSiren});
    CallbackPromise modeHandle = hub.onHouseModeChanged({&first, &Subscriber::onMode});
    CallbackPromise buttonHandle = hub.onButtonPressed({&first, &Subscriber::onButton});
    CallbackPromise firstReset = hub.onFactoryReset({&first, &Subscriber::onReset});
    CallbackPromise secondReset = hub.onFactoryReset({&second, &Subscriber::onReset});

    hub.publishSirenState(device, false, -1);
    hub.publishHouseModeChanged(mode(0), mode(2));
    hub.publishButtonPressed(device, 3);
    hub.publishFactoryReset();

    EXPECT_EQ(first.sirens, (std::vector<std::tuple<const Device*, bool, int>>{{&device, false, -1}}));
    EXPECT_EQ(first.modes, (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(first.buttons, (std::vector<std::pair<const Device*, int>>{{&device, 3}}));
    EXPECT_EQ(first.resets, 1);
    EXPECT_EQ(second.resets, 1);
}

TEST(EventHub, PublicationWithoutSubscribersDoesNothing)
{
    EventHub hub;
    Device device;
    hub.publishButtonPressed(device, 0);
    hub.publishFactoryReset();
}

TEST(EventHub, EndedSubscriptionIsNotCalled)
{
    EventHub hub;
    Subscriber subscriber;
    { CallbackPromise handle = hub.onFactoryReset({&subscriber, &Subscriber::onReset}); }
    // The handle ended with the block above, so the hub has no subscriber left to call.
    hub.publishFactoryReset();
    EXPECT_EQ(subscriber.resets, 0);
}

TEST(EventHub, HubDestroyedBeforeItsSubscribersLeavesTheirHandlesInactive)
{
    Subscriber subscriber;
    // Declared before the hub so that it is still there once the hub is destroyed; it must then
    // test false.
    CallbackPromise handle;
    {
        EventHub hub;
        handle = hub.onHouseModeChanged({&subscriber, &Subscriber::onMode});
    }
    EXPECT_FALSE(handle);
}

} // namespace
