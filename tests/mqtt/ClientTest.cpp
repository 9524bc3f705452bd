#include "harness/Broker.h"
#include "harness/Eventually.h"
#include "harness/MqttProbe.h"
#include "harness/OutputFile.h"
#include "tests/mqtt/ClientTestAccess.h"
#include "tests/support/ScratchFolder.h"
#include "util/Memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr HL::CStringView filters[] = {
    HL::CStringLiteralView("test/in/#"),
    HL::CStringLiteralView("test/other"),
    HL::CStringLiteralView("test/last/+"),
};
constexpr HL::View<HL::CStringView> topicFilters(filters, std::size(filters));

struct Received {
    std::vector<std::pair<std::string, std::string>> messages;
    void take(HL::StringView topic, HL::StringView payload) { messages.emplace_back(topic.toString(), payload.toString()); }
};

using e2e::eventually;
using e2e::eventuallyWhileProgressing;

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(peer.connect("test/#"));
    }

    // The broker's log grows across restarts: `from` skips what an earlier run wrote.
    bool logShows(const std::string& text, std::size_t from = 0)
    {
        return eventually([&] { return broker.log().find(text, from) != std::string::npos; });
    }

    bool subscribed(std::size_t from = 0) { return logShows("frame-test 0 test/last/+", from); }

    // From another process: the library holds a lock of its process while the inbox is full.
    // Each message is its number, a space and the filler.
    bool publishBurst(std::size_t count, const std::string& filler)
    {
        const std::string command =
            "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) + " -q 1 -t test/in/burst -l";
        FILE* publisher = popen(command.c_str(), "w");
        if (!publisher)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            fprintf(publisher, "%zu %s\n", i, filler.c_str());
        return pclose(publisher) == 0;
    }

    // Waits until the inbox cannot take two more messages of the filler's size.
    bool inboxNearlyFull(Client& client, const std::string& filler)
    {
        return eventuallyWhileProgressing(
            [&] { return ClientTestAccess::inboxBytes(client) + 2 * filler.size() > mqtt::inboxLimitBytes; },
            [&] { return ClientTestAccess::inboxBytes(client); });
    }

    e2e::Broker broker;
    e2e::MqttProbe peer{broker.url()};
};

TEST_F(ClientTest, ConnectsWithItsSessionSettingsAndSubscribesEveryFilterInOrder)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.connect();
    ASSERT_TRUE(subscribed());
    const std::string log = broker.log();
    EXPECT_NE(log.find("as frame-test (p2, c1, k20"), std::string::npos) << log;
    const auto first = log.find("frame-test 0 test/in/#");
    const auto second = log.find("frame-test 0 test/other");
    const auto third = log.find("frame-test 0 test/last/+");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(ClientTest, MessagesQueuedBeforeTheConnectionGoOutAfterItInOrder)
{
    Client client(broker.url(), "frame-test", topicFilters);
    for (const char* payload : {"one", "two", "three"})
        EXPECT_TRUE(client.publish_later("test/out", payload));
    std::string moved = "four";
    client.publish_later("test/out", std::move(moved));
    EXPECT_TRUE(moved.empty());
    client.connect();

    ASSERT_TRUE(eventually([&] { return peer.count() >= 4; }));
    std::vector<std::string> payloads;
    for (const e2e::MqttMessage& message : peer.messages())
        payloads.push_back(message.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(ClientTest, HandsAtMost32MessagesAPassToEveryHandler)
{
    Client client(broker.url(), "frame-test", topicFilters);
    Received first, second;
    CallbackPromise firstHandle = client.add_message_handler({&first, &Received::take});
    CallbackPromise secondHandle = client.add_message_handler({&second, &Received::take});
    client.connect();
    ASSERT_TRUE(subscribed());

    ASSERT_TRUE(peer.publish("test/in/empty", ""));
    for (int index = 1; index < 33; ++index)
        ASSERT_TRUE(peer.publish("test/in/" + std::to_string(index), "payload " + std::to_string(index)));
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::inboxSize(client) == 33; }));

    client.process_messages();
    ASSERT_EQ(first.messages.size(), 32u);
    EXPECT_EQ(first.messages.front(), (std::pair<std::string, std::string>{"test/in/empty", ""}));
    EXPECT_EQ(first.messages.back(), (std::pair<std::string, std::string>{"test/in/31", "payload 31"}));
    EXPECT_EQ(second.messages, first.messages);

    client.process_messages();
    EXPECT_EQ(first.messages.size(), 33u);
    EXPECT_EQ(first.messages.back(), (std::pair<std::string, std::string>{"test/in/32", "payload 32"}));
    client.process_messages();
    EXPECT_EQ(first.messages.size(), 33u);
}

// The client's own publications that its filters take in again never queue: the pass's 32
// messages are all messages a handler takes.
TEST_F(ClientTest, EchoesOfIgnoredTopicsNeverReachTheInbox)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.ignore_topics_starting_with(HL::CStringLiteralView("test/in/own/"));
    Received received;
    CallbackPromise handle = client.add_message_handler({&received, &Received::take});
    client.connect();
    ASSERT_TRUE(subscribed());

    for (int index = 0; index < 40; ++index)
        ASSERT_TRUE(client.publish_later("test/in/own/" + std::to_string(index), "echo"));
    // The broker has passed every echo on before it takes the peer's messages.
    ASSERT_TRUE(peer.waitForTopic("test/in/own/39").has_value());
    ASSERT_TRUE(peer.publish("test/in/own", "not below the prefix"));
    ASSERT_TRUE(peer.publish("test/in/last", "after the echoes"));
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::inboxSize(client) == 2; }));

    client.process_messages();
    EXPECT_EQ(received.messages, (std::vector<std::pair<std::string, std::string>>{
                                     {"test/in/own", "not below the prefix"}, {"test/in/last", "after the echoes"}}));
}

TEST_F(ClientTest, ReconnectsAfterTheBrokerCameBackAndResubscribes)
{
    Client client(broker.url(), "frame-test", topicFilters);
    Received received;
    CallbackPromise handle = client.add_message_handler({&received, &Received::take});
    client.connect();
    ASSERT_TRUE(subscribed());

    broker.stop();
    // Sent before the loss was noticed, a message would be lost on the way, as QoS 0 allows.
    ASSERT_TRUE(eventually([&] { return !ClientTestAccess::connected(client); }));
    client.publish_later("test/out", "down-1");
    client.publish_later("test/out", "down-two");
    const std::size_t before = broker.log().size();
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(subscribed(before));

    // What was queued while the broker was down goes out after the reconnection, in order.
    ASSERT_TRUE(logShows("(8 bytes)", before));
    const std::string log = broker.log();
    const auto reconnected = log.find("as frame-test (", before);
    const auto firstQueued = log.find("'test/out', ... (6 bytes)", reconnected);
    const auto secondQueued = log.find("'test/out', ... (8 bytes)", reconnected);
    ASSERT_NE(firstQueued, std::string::npos) << log;
    EXPECT_LT(firstQueued, secondQueued) << log;

    ASSERT_TRUE(peer.connect("test/#"));
    ASSERT_TRUE(peer.publish("test/in/again", "back"));
    ASSERT_TRUE(eventually([&] {
        client.process_messages();
        return !received.messages.empty();
    }));
    EXPECT_EQ(received.messages.back(), (std::pair<std::string, std::string>{"test/in/again", "back"}));
}

TEST_F(ClientTest, StopsAtOnceWhileWaitingToRetryAnAbsentBroker)
{
    broker.stop();
    const ScratchFolder folder;
    std::string out;
    {
        const e2e::OutputFile output(folder / "stdout");
        {
            Client client(broker.url(), "frame-test", topicFilters);
            client.connect();
            // The worker tried and waits to try again.
            EXPECT_TRUE(output.waitFor("MQTT client: failed to connect to broker. MQTTClient_connect()="));
        }
        out = output.text();
    }
    EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
    // There was no connection to end.
    EXPECT_EQ(out.find("disconnecting from broker"), std::string::npos) << out;
    EXPECT_NE(out.find("MQTT client: worker thread ready to join"), std::string::npos) << out;
}

TEST_F(ClientTest, StopOfAConnectedClientDisconnectsFromTheBroker)
{
    testing::internal::CaptureStdout();
    {
        Client client(broker.url(), "frame-test", topicFilters);
        client.connect();
        ASSERT_TRUE(subscribed());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MQTT client: disconnecting from broker\n"), std::string::npos) << out;
    EXPECT_TRUE(logShows("Client frame-test disconnected."));
}

TEST_F(ClientTest, MessagesOverTheLimitAreDroppedWithOneLine)
{
    Client client(broker.url(), "frame-test", topicFilters);
    Received received;
    CallbackPromise handle = client.add_message_handler({&received, &Received::take});
    client.connect();
    ASSERT_TRUE(subscribed());
    testing::internal::CaptureStdout();
    const std::string largest(HL::maxPayloadBytes, 'a');
    ASSERT_TRUE(peer.publish("test/in/large", largest + "b"));
    ASSERT_TRUE(peer.publish("test/in/largest", largest));
    // Messages this large take a while under the thread checker: 48 MiB pass two libraries on
    // their way, the client's and the peer's, which take some 15 s alone on two busy cores.
    constexpr auto largeMessagesWait = 4 * e2e::kWait;
    const bool queued = eventually([&] { return ClientTestAccess::inboxSize(client) == 1; }, largeMessagesWait);
    // The peer hears both too; its library must be done with them before the peer goes.
    EXPECT_TRUE(peer.waitForTopic("test/in/largest", largeMessagesWait).has_value());
    client.process_messages();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(queued);
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_EQ(received.messages[0].first, "test/in/largest");
    const std::string line = "MQTT client: dropping a message of " + std::to_string(HL::maxPayloadBytes + 1)
        + " bytes on test/in/large: more than " + std::to_string(HL::maxPayloadBytes) + " bytes\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("dropping"), out.rfind("dropping")) << out;
}

// While the main loop takes nothing, the inbox fills to its limit and the rest of a burst waits
// with the broker; once the loop drains the inbox, every message arrives, in order.
TEST_F(ClientTest, FullInboxHoldsTheBrokerBackAndLosesNothing)
{
    Client client(broker.url(), "frame-test", topicFilters);
    Received received;
    CallbackPromise handle = client.add_message_handler({&received, &Received::take});
    client.connect();
    ASSERT_TRUE(subscribed());
    const std::string filler(64 * 1024, 'p');
    const std::size_t burst = mqtt::inboxLimitBytes / filler.size() + 200;
    ASSERT_TRUE(publishBurst(burst, filler));
    ASSERT_TRUE(inboxNearlyFull(client, filler));
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(ClientTestAccess::inboxBytes(client), mqtt::inboxLimitBytes);

    const auto drained = [&] {
        client.process_messages();
        return received.messages.size() >= burst;
    };
    ASSERT_TRUE(eventuallyWhileProgressing(drained, [&] { return received.messages.size(); }));
    ASSERT_EQ(received.messages.size(), burst);
    for (std::size_t i = 0; i < burst; ++i)
        ASSERT_EQ(received.messages[i].second, std::to_string(i) + " " + filler);
}

// The library's thread waits for room that a stopping client makes no more: the stop lets it
// through, so that the worker's disconnection and the join do not wait for it.
TEST_F(ClientTest, StopsWhileAFullInboxHoldsTheLibraryBack)
{
    auto client = std::make_unique<Client>(broker.url(), "frame-test", topicFilters);
    client->connect();
    ASSERT_TRUE(subscribed());
    const std::string filler(64 * 1024, 'p');
    const std::size_t burst = mqtt::inboxLimitBytes / filler.size() + 50;
    ASSERT_TRUE(publishBurst(burst, filler));
    ASSERT_TRUE(inboxNearlyFull(*client, filler));
    std::this_thread::sleep_for(200ms);

    testing::internal::CaptureStdout();
    client.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
    EXPECT_NE(out.find("MQTT client: worker thread ready to join"), std::string::npos) << out;
    // The peer, held back with the client in the library, must be done with the burst before it goes.
    const std::string last = std::to_string(burst - 1) + " ";
    EXPECT_TRUE(peer.waitFor([&](const e2e::MqttMessage& message) { return message.payload.starts_with(last); }));
}

// The publications that the main loop queues during a pass go out together at its end, in
// order; another thread's are not held.
TEST_F(ClientTest, HeldPublicationsGoOutTogetherWhenReleased)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.connect();
    ASSERT_TRUE(subscribed());
    client.hold_publications();
    for (const char* payload : {"one", "two", "three"})
        EXPECT_TRUE(client.publish_later("test/out", payload));
    std::thread([&] { client.publish_later("test/out", "other"); }).join();
    ASSERT_TRUE(peer.waitForTopic("test/out"));
    client.release_publications();
    ASSERT_TRUE(eventually([&] { return peer.count() >= 4; }));
    std::vector<std::string> payloads;
    for (const e2e::MqttMessage& message : peer.messages())
        payloads.push_back(message.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"other", "one", "two", "three"}));
}

// A pass that queues a great many does not keep them all until its end: each full hand-over
// leaves at once, and the whole goes out in the order queued.
TEST_F(ClientTest, AHoldOfManyPublicationsHandsThemOverAsItGoes)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.connect();
    ASSERT_TRUE(subscribed());
    const std::size_t total = 2 * Client::heldPublicationsPerHandOver + 3;
    std::vector<std::string> queued;
    client.hold_publications();
    for (std::size_t i = 0; i < total; ++i) {
        queued.push_back(std::to_string(i));
        EXPECT_TRUE(client.publish_later("test/out", std::string(queued.back())));
    }
    const std::size_t handedOver = 2 * Client::heldPublicationsPerHandOver;
    ASSERT_TRUE(eventually([&] { return peer.count() >= handedOver; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.count(), handedOver) << "the rest waits for the release";
    client.release_publications();
    ASSERT_TRUE(eventually([&] { return peer.count() >= total; }));
    std::vector<std::string> payloads;
    for (const e2e::MqttMessage& message : peer.messages())
        payloads.push_back(message.payload);
    EXPECT_EQ(payloads, queued);
}

TEST_F(ClientTest, RefusedPublicationIsLoggedAndTheNextOneStillGoesOut)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.connect();
    ASSERT_TRUE(subscribed());
    testing::internal::CaptureStdout();
    client.publish_later("test/out/\xff", "refused");
    client.publish_later("test/out", "accepted");
    const bool delivered = peer.waitForTopic("test/out").has_value();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(delivered);
    EXPECT_NE(out.find("MQTT client: failed to publish message. MQTTClient_publish()="), std::string::npos) << out;
    EXPECT_NE(out.find(" payload.size=7 topic=test/out/\\xff\n"), std::string::npos) << out;
}

// The broker closes the connection of a client that publishes on a filter; such a message
// stayed first in the outbox and ended every connection after it.
TEST_F(ClientTest, TopicsWithWildcardsAreRefusedAndTheConnectionStays)
{
    Client client(broker.url(), "frame-test", topicFilters);
    client.connect();
    ASSERT_TRUE(subscribed());
    testing::internal::CaptureStdout();
    const std::string topics[] = {"test/out/#", "test/+/x", std::string("test/out\0/#", 12), std::string("test/\0out", 9)};
    for (const std::string& topic : topics) EXPECT_FALSE(client.publish_later(topic, "refused")) << topic;
    EXPECT_TRUE(client.publish_later("test/out", "accepted"));
    const bool delivered = peer.waitForTopic("test/out").has_value();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(delivered);
    EXPECT_NE(out.find("MQTT client: refusing to publish on a topic with a wildcard: test/+/x\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("reconnecting"), std::string::npos) << out;
    const std::string log = broker.log();
    EXPECT_EQ(log.find("as frame-test"), log.rfind("as frame-test")) << log;
}

TEST(ClientWithoutBroker, RefusedBrokerAddressLeavesAClientThatRunsWithoutOne)
{
    testing::internal::CaptureStdout();
    {
        Client client("nonsense://\"here\"", "frame-test", topicFilters);
        client.connect();
        EXPECT_TRUE(client.publish_later("test/out", "kept"));
        client.process_messages();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MQTT client: broker is \"nonsense://\\\"here\\\"\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MQTT client: the MQTT library refused broker "), std::string::npos) << out;
    EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
}

TEST(ClientWithoutBroker, ClientNeverConnectedGivesUpWaitingForAWorker)
{
    testing::internal::CaptureStdout();
    { Client client("tcp://127.0.0.1:1", "frame-test", topicFilters); }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MQTT client: timed out waiting to join worker thread\n"), std::string::npos) << out;
}

} // namespace
