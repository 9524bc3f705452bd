// A restarted upgrade daemon is found again by the client's next attempt, 15 s after it
// lost the connection.
#include "tests/hub/HubFixture.h"

namespace e2e {
namespace {

class UpgradeReconnect : public HubFixture {};

TEST_F(UpgradeReconnect, ARestartedUpgradeDaemonIsFoundAgain)
{
    startDaemon(); // no upgrade daemon yet: the first attempt to find it fails
    ASSERT_TRUE(upgrade.start());
    size_t from = app.count();
    std::optional<json> status = hubNotification("vesk", from, std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["ready"], true);
    ASSERT_TRUE(upgrade.waitForClient());

    from = app.count();
    upgrade.stop();
    status = hubNotification("vesk", from);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["ready"], false);

    from = app.count();
    ASSERT_TRUE(upgrade.start());
    status = hubNotification("vesk", from, std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["ready"], true);
    ASSERT_TRUE(upgrade.waitForClient());
    ASSERT_TRUE(upgrade.send("nfy;upgrading;5"));
    status = hubNotification("vesk", app.count());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["progress"]["totalPercentage"], 5.0);
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace e2e
