// The upgrade daemon's client against a sequenced-packet listener of the test's own, with the
// deferred calls on a clock the test moves.
#include "VeskUpgrade/Client.h"
#include "callback/CallbackService.h"
#include "tests/support/ScratchRoot.h"
#include "harness/UpgradeDaemon.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using VeskUpgrade::Client;

// The tests of this binary share this one clock, because the service is handed a plain function
// that carries no state of its own. It moves only where a test moves it.
std::int64_t clockNow = 0;
std::int64_t fakeNow() { return clockNow; }

constexpr std::int64_t second = 1'000'000'000;

struct Received {
    Client::Event event;
    std::string text;
    bool operator==(const Received&) const = default;
};

class UpgradeClient : public ::testing::Test {
protected:
    // Undoes the time left behind by an earlier test. The test framework runs this after the
    // fixture's members are built and before the test body, so a client made in the body starts at
    // 1000 s.
    void SetUp() override { clockNow = 1000 * second; }

    // Keeps a string of its own, so the recorded events can be compared long after the view passed
    // in has gone.
    void onEvent(Client::Event event, HL::TemporaryStringView text) { events.push_back({event, text.toString()}); }

    // The client is bound to this fixture and to its callback service, so it must go before they
    // do. The tests ensure that by holding it in a local of the test body.
    std::unique_ptr<Client> makeClient()
    {
        return std::make_unique<Client>(Client::Callback(this, &UpgradeClient::onEvent), callbacks);
    }

    // Moves the clock on and runs what fell due.
    void advance(std::int64_t nanoseconds)
    {
        // The clock jumps in one step and the service is polled once. A test that wants two polls
        // must therefore call this twice, which the packet counts of the flood test depend on.
        clockNow += nanoseconds;
        callbacks.poll();
    }

    // First, so that the listener's path below already lies under the scratch root: test
    // processes running side by side would otherwise share the hub's one socket path.
    const std::filesystem::path& root = scratchRootPath();
    CallbackService callbacks{fakeNow};
    e2e::UpgradeDaemon daemon{HL::Paths::upgradeSocket()};
    std::vector<Received> events;
};

TEST_F(UpgradeClient, AbsentDaemonIsTriedEveryFifteenSecondsAndFoundWhenItStarts)
{
    const auto client = makeClient();
    EXPECT_FALSE(client->isConnected());
    advance(15 * second - 1);
    advance(1);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(daemon.start());
    // The client was made at 1000 s and its failed retry fell at 1015 s. A daemon that starts in
    // between does not shorten the wait: 1029 s is still too early, and 1030 s is the next
    // attempt.
    advance(14 * second);
    EXPECT_FALSE(client->isConnected()) << "the next attempt is 15 s after the last";
    advance(1 * second);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(events, (std::vector<Received>{{Client::Event::connected, ""}}));
    // A connect can succeed while the connection still waits in the listener's queue, so the test
    // waits for the daemon to hold it before sending.
    ASSERT_TRUE(daemon.waitForClient());
    ASSERT_TRUE(daemon.send("hello"));
    advance(1 * second);
    EXPECT_EQ(events.back(), (Received{Client::Event::data, "hello"}));
}

TEST_F(UpgradeClient, DaemonPresentAtStartGivesNoConnectedEvent)
{
    ASSERT_TRUE(daemon.start());
    const auto client = makeClient();
    // Nothing has advanced the clock yet, so the connection was made during construction. It shows
    // in isConnected() alone; the connected event belongs to a later attempt that succeeds.
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(daemon.waitForClient());
    ASSERT_TRUE(daemon.send("nfy;upgrading;1;s;2\n"));
    advance(1 * second);
    // A packet is delivered exactly as sent, its newline included.
    EXPECT_EQ(events, (std::vector<Received>{{Client::Event::data, "nfy;upgrading;1;s;2\n"}}));
}

TEST_F(UpgradeClient, ClosedOnceWhenTheDaemonLeavesThenRetriedAfterFifteenSeconds)
{
    ASSERT_TRUE(daemon.start());
    const auto client = makeClient();
    ASSERT_TRUE(daemon.waitForClient());
    daemon.stop();
    advance(1 * second);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(events, (std::vector<Received>{{Client::Event::closed, ""}}));

    ASSERT_TRUE(daemon.start());
    // The loss was noticed by the poll at 1001 s and the retry is counted from there, so it falls
    // at 1016 s although the daemon is already listening again.
    advance(15 * second - 1);
    EXPECT_FALSE(client->isConnected());
    advance(1);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(events.back(), (Received{Client::Event::connected, ""}));
    EXPECT_EQ(events.size(), 2u);
}

// A read of an empty packet gives 0 bytes, as the end of the connection does.
TEST_F(UpgradeClient, AnEmptyPacketIsAPacketNotTheEnd)
{
    ASSERT_TRUE(daemon.start());
    const auto client = makeClient();
    ASSERT_TRUE(daemon.waitForClient());
    ASSERT_TRUE(daemon.send(""));
    ASSERT_TRUE(daemon.send("next"));
    // One poll must deliver both packets: stopping at the empty one would lose "next" from the
    // list.
    advance(1 * second);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(events, (std::vector<Received>{{Client::Event::data, ""}, {Client::Event::data, "next"}}));

    daemon.dropClient();
    advance(1 * second);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(events.back(), (Received{Client::Event::closed, ""}));
}

TEST_F(UpgradeClient, AFloodIsTakenAHundredPacketsAPoll)
{
    ASSERT_TRUE(daemon.start());
    const auto client = makeClient();
    ASSERT_TRUE(daemon.waitForClient());
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(daemon.send(std::to_string(i))) << i;
    advance(1 * second);
    ASSERT_EQ(events.size(), 100u);
    EXPECT_EQ(events.back().text, "99");
    // The first poll took packets 0 to 99 and left 50 queued. They wait for the next regular poll
    // a full second later, not an earlier one, hence the step that stops 1 ns short.
    advance(1 * second - 1);
    EXPECT_EQ(events.size(), 100u);
    advance(1);
    ASSERT_EQ(events.size(), 150u);
    EXPECT_EQ(events.back().text, "149");
}

TEST_F(UpgradeClient, ALongPacketIsCutToTheBuffer)
{
    ASSERT_TRUE(daemon.start());
    const auto client = makeClient();
    ASSERT_TRUE(daemon.waitForClient());
    // Must stay longer than Client::packetCapacity; otherwise substr() returns the whole text and
    // nothing is cut. The excess is dropped with its packet, so the following event is "next" and
    // not the remaining characters.
    const std::string packet(2000, 'x');
    ASSERT_TRUE(daemon.send(packet));
    ASSERT_TRUE(daemon.send("next"));
    advance(1 * second);
    EXPECT_EQ(events, (std::vector<Received>{{Client::Event::data, packet.substr(0, Client::packetCapacity)},
                                             {Client::Event::data, "next"}}));
}

TEST_F(UpgradeClient, DestroyingTheClientCancelsItsPoll)
{
    ASSERT_TRUE(daemon.start());
    makeClient().reset();
    // Long enough to pass both the one second poll and the fifteen second retry. A callback still
    // registered would run on a destroyed client.
    advance(20 * second);
    EXPECT_TRUE(events.empty());
}

} // namespace
