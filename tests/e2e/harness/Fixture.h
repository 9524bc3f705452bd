#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"
#include "harness/SqliteFile.h"

#include <string>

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

    // createDatabase, then runs the SQL script on the database it made. Call it inside
    // ASSERT_NO_FATAL_FAILURE.
    void seedDatabase(const std::string& script)
    {
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(script)) << script;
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

    // Returns once the daemon has handled everything published on the bus before: the bus
    // keeps the order of one sender's messages, and the daemon answers a question about its
    // log level on its own event topic. Call it inside ASSERT_NO_FATAL_FAILURE.
    void settleBus()
    {
        const size_t from = bus.count();
        const std::string marker = "settle-" + std::to_string(++settles_);
        const nlohmann::json question = {{"type", "cmd.log.get_level"}, {"serv", "tessarin"}, {"val_t", "null"},
                                         {"val", nullptr},             {"src", "e2e"},      {"ver", "1"},
                                         {"uid", marker}};
        ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", question.dump()));
        ASSERT_TRUE(bus.waitFor(
            [&](const MqttMessage& m) {
                return m.topic == "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1" && m.payload.find(marker) != std::string::npos;
            },
            kWait, from));
    }

    Broker broker;
    MqttProbe bus{broker.url()};
    Daemon daemon{broker};

private:
    int settles_ = 0;
};

// A DaemonFixture whose tests talk to the daemon as the app does, over the WebSocket.
class AppFixture : public DaemonFixture {
protected:
    // Starts the daemon as startSubscribed does and connects the app, after closing its
    // connection to an earlier run. Call it inside ASSERT_NO_FATAL_FAILURE.
    void startDaemon()
    {
        app.close();
        ASSERT_NO_FATAL_FAILURE(startSubscribed());
        ASSERT_TRUE(app.connect());
    }

    // The "data" of the final response to the request; null, failing the test, when none came.
    nlohmann::json answer(nlohmann::json data)
    {
        const std::optional<nlohmann::json> frame = app.request(data);
        EXPECT_TRUE(frame.has_value()) << data.dump();
        return frame ? (*frame)["msg"]["data"] : nlohmann::json();
    }

    // The codes of the app's error component.
    nlohmann::json errorCodes()
    {
        nlohmann::json codes = nlohmann::json::array();
        const nlohmann::json errors =
            answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"error"}}}}})["param"]["error"];
        for (const nlohmann::json& error : errors) codes.push_back(error["code"]);
        return codes;
    }

    AppClient app;
};

} // namespace e2e
