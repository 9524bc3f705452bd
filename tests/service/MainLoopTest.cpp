/*
 * Runs single passes of the main loop and checks which steps they take, in what order, and how
 * much work one pass accepts. The services are fakes that append their name to one shared list,
 * while deferred calls and the MQTT client are real and reach the same list through callbacks.
 * Messages travel from a probe through a local broker into the client's inbox, where they wait
 * until a pass hands them out. Each test therefore fills the inbox first, then runs its passes and
 * compares the list.
 */
#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "service/MainLoop.h"

#include "callback/CallbackService.h"
#include "tests/mqtt/ClientTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Nothing here advances this clock; a deferred call is made due by scheduling it at or before this
// value.
std::int64_t fakeNow = 0;
std::int64_t fakeClock()
{
    return fakeNow;
}

// Services that only record that their step ran.
struct Steps {
    std::vector<std::string> calls;
};

// Base of the fakes. They stay aggregates, so the double braces in Services fill this base: the
// outer pair is the fake, the inner one its Recording.
struct Recording {
    Steps* steps;
    const char* name;
    void record() { steps->calls.push_back(name); }
};

struct FakeGateway : Recording {
    void poll() { record(); }
};
struct FakeBaseAddressHandler : Recording {
    // The pass must ask for the rate-limited update; a pass that handed over false would fail
    // here.
    void update(bool rateLimited)
    {
        record();
        EXPECT_TRUE(rateLimited);
    }
};
struct FakePacketHandler : Recording {
    void processPackets() { record(); }
};
struct FakeMessageHandler : Recording {
    void processRequests() { record(); }
};
struct FakeProcess : Recording {
    void process() { record(); }
};
struct FakeRetryService : Recording {
    void processDue() { record(); }
};
struct FakeLearnHandler : Recording {
    void checkTimeout() { record(); }
};

struct FakeVeskHandler {
    Client* mqtt;
    Client& client() { return *mqtt; }
};

// The services a pass reaches, with the real deferred calls and the real MQTT client.
struct Services {
    // Must stay the first member: the initialisers of the fakes below read it, and members are
    // initialised in declaration order.
    Steps* steps;
    CallbackService& callbackService;
    FakeVeskHandler veskHandler;
    FakeGateway gateway{{steps, "gateway"}};
    FakeBaseAddressHandler baseAddressHandler{{steps, "baseAddress"}};
    FakePacketHandler packetHandler{{steps, "packets"}};
    FakeMessageHandler messageHandler{{steps, "requests"}};
    FakeProcess timerService{{steps, "timers"}};
    FakeRetryService retryService{{steps, "retries"}};
    FakeLearnHandler learnHandler{{steps, "learn"}};
};

constexpr HL::CStringView filters[] = {HL::CStringLiteralView("loop/#")};

struct Counter {
    Steps* steps;
    const char* name;
    void call() { steps->calls.push_back(name); }
    void message(HL::StringView, HL::StringView) { steps->calls.push_back(name); }
};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(peer.connect("none"));
        client.connect();
        // The broker's log line with the client's name and filter shows that the subscription has
        // arrived. A message published earlier would not be delivered, and the tests would wait
        // for it in vain.
        ASSERT_TRUE(eventually([&] { return broker.log().find("main-loop-test 0 loop/#") != std::string::npos; }));
    }

    template <typename Predicate>
    static bool eventually(Predicate predicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // How often each of the names was called, pass after pass.
    std::vector<std::vector<int>> perPass(std::initializer_list<const char*> names, int passes)
    {
        std::vector<std::vector<int>> result;
        for (int pass = 0; pass < passes; ++pass) {
            // Cleared before every pass, so the counts are for one pass and do not add up.
            steps.calls.clear();
            runPass(services);
            std::vector<int> counts;
            for (const char* name : names)
                counts.push_back(static_cast<int>(std::count(steps.calls.begin(), steps.calls.end(), name)));
            result.push_back(counts);
        }
        return result;
    }

    // Declared first because the probe and the client take its address in their initialisers; it
    // is also destroyed last, after both of them.
    e2e::Broker broker;
    e2e::MqttProbe peer{broker.url()};
    Steps steps;
    CallbackService callbackService{&fakeClock};
    Client client{broker.url(), "main-loop-test", HL::View<HL::CStringView>(filters, 1)};
    Services services{&steps, callbackService, {&client}};
    Counter deferred{&steps, "deferred"};
    Counter hook{&steps, "hook"};
    Counter mqtt{&steps, "mqtt"};
};

TEST_F(MainLoopTest, PassRunsEveryStepOnceInItsOrder)
{
    CallbackPromise passHook = callbackService.addPassHook({&hook, &Counter::call});
    // Scheduled for exactly the current time, which already counts as due.
    CallbackPromise call = callbackService.callAt(fakeNow, {&deferred, &Counter::call});
    CallbackPromise handler = client.add_message_handler({&mqtt, &Counter::message});
    ASSERT_TRUE(peer.publish("loop/one", "1"));
    // The message waits in the client before the pass, so that one pass has a message and a
    // due call for its steps whenever the broker delivers.
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::inboxSize(client) == 1; }));
    runPass(services);
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"gateway", "baseAddress", "packets", "hook", "deferred",
                                                     "requests", "mqtt", "timers", "retries", "learn"}));
}

TEST_F(MainLoopTest, PassHandsAtMost32MessagesAndOneDueDeferredCall)
{
    std::vector<CallbackPromise> calls;
    calls.reserve(3);
    // Three calls are overdue at once, yet a pass takes one, so they spread over the first three
    // passes.
    for (int index = 0; index < 3; ++index)
        calls.push_back(callbackService.callAt(fakeNow - 1, {&deferred, &Counter::call}));
    CallbackPromise handler = client.add_message_handler({&mqtt, &Counter::message});
    for (int index = 0; index < 100; ++index)
        ASSERT_TRUE(peer.publish("loop/" + std::to_string(index), "x"));
    // All messages must be waiting before the first pass; with late arrivals a pass could find
    // fewer than 32.
    ASSERT_TRUE(eventually([&] { return ClientTestAccess::inboxSize(client) == 100; }));

    // 100 messages leave as 32 + 32 + 32 + 4 and the three calls as 1 + 1 + 1. The fifth pass
    // finds nothing, so nothing is handed out twice.
    EXPECT_EQ(perPass({"mqtt", "deferred"}, 5),
              (std::vector<std::vector<int>>{{32, 1}, {32, 1}, {32, 1}, {4, 0}, {0, 0}}));
}

} // namespace
