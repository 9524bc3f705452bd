#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"

namespace e2e {

// A running broker, a probe on it that records every message, and a daemon aimed at the broker,
// not yet started, so that a test can seed files and environment first.
class DaemonFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(bus.connect());
    }

    // Runs the daemon once, so that it creates its database with the whole schema, and stops
    // it: the test then seeds rows for the start it is about. Call it inside
    // ASSERT_NO_FATAL_FAILURE.
    void createDatabase()
    {
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
        ASSERT_EQ(daemon.stop(), 0);
    }

    // Starts the daemon and waits for its first message, the adapter-states request to the
    // Z-Wave adapter, which it sends once subscribed: what the test publishes next reaches it.
    // Call it inside ASSERT_NO_FATAL_FAILURE.
    // A daemon that ends before it gets there fails the test at once, with its exit status.
    void startSubscribed()
    {
        const size_t from = bus.count();
        ASSERT_TRUE(daemon.start());
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1", std::chrono::milliseconds(100), from)) {
            if (const std::optional<int> status = daemon.waitForExit(std::chrono::milliseconds(0)))
                FAIL() << "the daemon ended with status " << *status << " before it subscribed";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the daemon did not subscribe";
        }
    }

    Broker broker;
    MqttProbe bus{broker.url()};
    Daemon daemon{broker};
};

} // namespace e2e
