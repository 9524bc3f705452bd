// The learn time-out of a radio teach-in, on a clock the test moves: the process's own
// container with a module on a pseudo-terminal (so the gateway's base ID is known and a
// teach-in may start), and a learn handler of the test's whose time-outs run on that clock.
#include "data/database/StoredProperties.h"
#include "harness/InProcessContainer.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "enocean/Driver.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "harness/Broker.h"
#include "harness/EnOceanModule.h"
#include "harness/PortLock.h"
#include "service/LearnHandler.h"
#include "service/LearnProcess.h"
#include "service/service.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using EnOcean::Address;

struct TestClock {
    static std::int64_t now() { return milliseconds; }
    static inline std::int64_t milliseconds = 1'000'000;
};

const fs::path scratchRoot = [] {
    const fs::path& root = scratchRootPath();
    makeDaemonFolders();
    return root;
}();

// The module is plugged in before the container opens the gateway.
e2e::EnOceanModule& module()
{
    static e2e::EnOceanModule plugged;
    static const bool linked = plugged.plugInto(HL::Paths::enoceanDevice());
    EXPECT_TRUE(linked);
    return plugged;
}

Service& services()
{
    static e2e::PortLock port;
    static e2e::Broker broker;
    static Service& built = []() -> Service& {
        EXPECT_TRUE(port.acquire());
        EXPECT_TRUE(broker.start());
        setenv("MQTT_URL", broker.url().c_str(), 1);
        module();
        Service& container = e2e::inProcessContainer();
        container.dataStorage.load();
        return container;
    }();
    return built;
}

class ClearStorageAtExit : public ::testing::Environment {
public:
    void TearDown() override { services().dataStorage.clear(); }
};

const auto* const clearStorage = ::testing::AddGlobalTestEnvironment(new ClearStorageAtExit);

Json::Value request(const char* cmd, const Json::Value& id, const Json::Value& param)
{
    Json::Value data;
    data["cmd"] = cmd;
    data["component"] = "device";
    data["requestId"] = cmd;
    data["id"] = id;
    data["param"] = param;
    return data;
}

// One pass of the main loop's radio steps.
void radioPass()
{
    Service& s = services();
    s.gateway.poll();
    s.baseAddressHandler.update(true);
    s.packetHandler.processPackets();
}

TEST(RadioLearnTimeoutTest, AnUnansweredTeachInEndsWhenItsTimeIsUp)
{
    Service& s = services();
    ASSERT_EQ(s.baseAddressHandler.baseAddress(), Address(0xFF800000u));
    LearnHandler learning(s.dataStorage, s.veskHandler, s.messageTranceiver, &TestClock::now);

    RequestCapture::reset();
    Json::Value param;
    param["model"] = "FRW-WS";
    param["lrn"] = false;
    learning.addDevice(RequestCapture::requestOf(request("add", Json::Value(), param)));
    ASSERT_FALSE(RequestCapture::answers().empty());
    const std::shared_ptr<Device> device =
        s.dataStorage.getDevice(RequestCapture::answers().back()["param"]["id"].asInt64());
    ASSERT_TRUE(device);

    RequestCapture::reset();
    learning.addDevice(RequestCapture::requestOf(request("lrn", Json::Value::Int64(device->id()), Json::Value())));
    ASSERT_TRUE(device->driver()->isLearning());
    TestClock::milliseconds += Process::initialTimeoutMs - 1;
    learning.checkTimeout();
    EXPECT_TRUE(device->driver()->isLearning());
    for (const Json::Value& answer : RequestCapture::answers()) EXPECT_TRUE(answer["success"].isNull()) << answer.toStyledString();

    TestClock::milliseconds += 1;
    learning.checkTimeout();
    EXPECT_FALSE(device->driver()->isLearning());
    EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{"timed out"});
    s.packetHandler.applyPendingListeners();
    EXPECT_FALSE(s.packetHandler.hasListener(Address::allSenders));

    // A teach-in telegram after the time-out teaches nothing in.
    module().injectTelegram(0xF6, {0x10}, 0x01A0BB01u);
    ASSERT_TRUE(module().waitUntilSent());
    for (int pass = 0; pass < 200; ++pass) {
        radioPass();
        usleep(1000);
    }
    EXPECT_FALSE(device->driver()->isLearned());
    EXPECT_EQ(device->storedProperties()->get("deviceAddr"), "");
}

} // namespace
