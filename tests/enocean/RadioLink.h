#pragma once

#include "data/datastorage.h"
#include "enocean/BaseAddressHandler.h"
#include "enocean/Gateway.h"
#include "enocean/PacketHandler.h"
#include "eventhub/EventHub.h"
#include "harness/EnOceanModule.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

// The clock of the retry schedules and the receiver's stall limit: it moves when the test says.
struct TestClock {
    static std::int64_t now() { return milliseconds; }
    static void advance(std::int64_t by) { milliseconds += by; }
    static inline std::int64_t milliseconds = 1'000'000;
};

// How long the gateways of the tests wait for an answer of the module. The module answers from
// a thread of the test, which a loaded machine may hold up for far longer than a module's
// 100 ms; a missed answer read as a silent module fails the test. A silent module costs a test
// this wait for each answer it misses.
constexpr std::int64_t moduleAnswerWaitMs = 2000;

// Polls until a silent module is heard again; false after ten seconds, which only ends a failing
// test: the module answers from a thread that a loaded machine may hold up for seconds.
inline bool pollUntilHeard(Gateway& gateway)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gateway.isUnresponsive() && std::chrono::steady_clock::now() < deadline) {
        gateway.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !gateway.isUnresponsive();
}

// The fixed paths lead into a scratch folder before anything reads them: a first base of every
// fixture whose members open the store or the device.
struct ScratchRooted {
    ScratchRooted() { EXPECT_TRUE(useScratchRoot()); }
};

// A fake module on a pseudo-terminal, linked at the fixed device path of a scratch root.
class PluggedModule : public ScratchRooted {
public:
    explicit PluggedModule(e2e::EnOceanModule::Answer answer = e2e::EnOceanModule::Answer::Normal)
    {
        EXPECT_TRUE(module.isOpen());
        module.setAnswer(answer);
        EXPECT_TRUE(module.plugInto(HL::Paths::enoceanDevice()));
    }
    static void unplug() { std::filesystem::remove(HL::Paths::enoceanDevice()); }

    e2e::EnOceanModule module;
};

// The in-process radio link the daemon builds, in its order, on a module that answers.
class RadioLink : public PluggedModule {
public:
    explicit RadioLink(e2e::EnOceanModule::Answer answer = e2e::EnOceanModule::Answer::Normal) : PluggedModule(answer) {}

    // Runs the radio steps of the main loop until the condition holds; false after ten seconds.
    // Every caller expects the condition to come: the bound only ends a failing test, and is
    // generous because the module answers from a thread that a machine loaded far past its
    // cores may hold up for seconds.
    template <typename Condition>
    bool pumpUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            gateway.poll();
            baseAddressHandler.update(true);
            packetHandler.processPackets();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    EventHub eventHub;
    DataStorage storage{eventHub};
    Gateway gateway{&TestClock::now, moduleAnswerWaitMs};
    EnOcean::BaseAddressHandler baseAddressHandler{storage, gateway, &TestClock::now};
    PacketHandler packetHandler{gateway, baseAddressHandler};
};
