/*
 * Checks how calls armed by a driver's schedule() are run by the fixture's CallbackService. A
 * schedule() arms a call and a later poll() runs it, while destroying the device must withdraw it.
 * The counting driver records each run in dispatches.
 */
#include "tests/data/DeviceFixture.h"

namespace {

class DeviceDispatch : public DeviceFixture {
protected:
    // Hides the fixture's driverOf, which casts to another driver type; a driver of the wrong type
    // throws std::bad_cast.
    CountingDispatchDriver& driverOf(const Device& device)
    {
        return dynamic_cast<CountingDispatchDriver&>(*device.driver());
    }
};

TEST_F(DeviceDispatch, TwoSchedulesBeforeAPassDispatchOnce)
{
    auto device = makeDevice("dispatch");
    CountingDispatchDriver& driver = driverOf(*device);
    EXPECT_TRUE(driver.schedule());
    EXPECT_TRUE(driver.schedule());
    callbacks.poll();
    callbacks.poll();
    EXPECT_EQ(driver.dispatches, 1);

    driver.schedule(); // the base dispatch left nothing pending, so this arms a new call
    callbacks.poll();
    EXPECT_EQ(driver.dispatches, 2);
}

TEST_F(DeviceDispatch, OverrideKeepingItsCallRunsEveryPassUntilItStops)
{
    auto device = makeDevice("dispatch");
    CountingDispatchDriver& driver = driverOf(*device);
    driver.keepGoing = true;
    driver.schedule();
    callbacks.poll();
    callbacks.poll();
    // The second pass left a call armed, so the third still dispatches before it stops; the fourth
    // finds nothing, giving 3.
    driver.keepGoing = false;
    callbacks.poll();
    callbacks.poll();
    EXPECT_EQ(driver.dispatches, 3);
}

TEST_F(DeviceDispatch, DestroyedDriverIsNeverCalled)
{
    auto device = makeDevice("dispatch");
    driverOf(*device).schedule();
    device.reset();
    callbacks.poll(); // would reach freed memory if the call were still registered
}

} // namespace
