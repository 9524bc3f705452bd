#pragma once

#include <gtest/gtest.h>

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

    Broker broker;
    MqttProbe bus{broker.url()};
    Daemon daemon{broker};
};

} // namespace e2e
