// The learn time-out of a radio teach-in, on a clock the test moves, and a teach-in that outlasts
// it while the file takes no write: the process's own container with a module on a
// pseudo-terminal (so the gateway's base ID is known and a teach-in may start), and a learn
// handler of the test's whose time-outs run on that clock.
#include "data/database.h"
#include "data/database/SQLStatement.h"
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

// A smoke detector added and taught in through the learn handler: the device, learning.
std::shared_ptr<Device> learningDetector(LearnHandler& learning)
{
    Service& s = services();
    RequestCapture::reset();
    Json::Value param;
    param["model"] = "FRW-WS";
    param["lrn"] = false;
    learning.addDevice(RequestCapture::requestOf(request("add", Json::Value(), param)));
    EXPECT_FALSE(RequestCapture::answers().empty());
    if (RequestCapture::answers().empty()) return nullptr;
    std::shared_ptr<Device> device = s.dataStorage.getDevice(RequestCapture::answers().back()["param"]["id"].asInt64());
    EXPECT_TRUE(device);
    if (!device) return nullptr;

    RequestCapture::reset();
    learning.addDevice(RequestCapture::requestOf(request("lrn", Json::Value::Int64(device->id()), Json::Value())));
    EXPECT_TRUE(device->driver()->isLearning());
    return device;
}

// The radio steps of the main loop until the condition holds; false after ten seconds.
template <typename Condition>
bool radioPassesUntil(Condition condition)
{
    for (int pass = 0; pass < 10000 && !condition(); ++pass) {
        radioPass();
        usleep(1000);
    }
    return condition();
}

// The device's address as the file holds it; empty when it holds none.
std::string storedAddress(const Device& device)
{
    SQLStatement read(*services().dataStorage.getDatabase(),
                      "SELECT propertyValue FROM deviceproperty WHERE deviceId = ?1 AND propertyName = 'deviceAddr';");
    std::string text;
    if (read.isValid() && read.bindInt64(1, device.id()) && read.next()) read.getText(0, text);
    return text;
}

bool allProgress()
{
    for (const Json::Value& answer : RequestCapture::answers())
        if (!answer["success"].isNull()) return false;
    return true;
}

TEST(RadioLearnTimeoutTest, AnUnansweredTeachInEndsWhenItsTimeIsUp)
{
    Service& s = services();
    ASSERT_EQ(s.baseAddressHandler.baseAddress(), Address(0xFF800000u));
    LearnHandler learning(s.dataStorage, s.veskHandler, s.messageTranceiver, &TestClock::now);
    const std::shared_ptr<Device> device = learningDetector(learning);
    ASSERT_TRUE(device);
    TestClock::milliseconds += Process::initialTimeoutMs - 1;
    learning.checkTimeout();
    EXPECT_TRUE(device->driver()->isLearning());
    EXPECT_TRUE(allProgress());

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

// The detector answers its teach-in while the outcome of an earlier change is unknown, so the
// file takes no write. Its teach-in is not lost, as the detector answered once and may not again:
// it works as taught meanwhile (a smoke telegram is its reading), the teach-in waits past its
// time-out, and once the outcome is known its address is stored and the request answered, once.
TEST(RadioLearnTimeoutTest, ATeachInWhoseDeviceAnswersWhileTheOutcomeIsUnknownIsStoredOnceItIsKnown)
{
    constexpr std::uint32_t detector = 0x01A0BB02u;
    Service& s = services();
    LearnHandler learning(s.dataStorage, s.veskHandler, s.messageTranceiver, &TestClock::now);
    const std::shared_ptr<Device> device = learningDetector(learning);
    ASSERT_TRUE(device);
    s.dataStorage.getDatabase()->noteOutcomeUnknown("the file cannot be read to tell whether it holds it", Database::Outcome::unknownCommit, 7);

    // Its smoke telegrams name the detector and complete the teach-in; a later one is a reading.
    module().injectTelegram(0xF6, {0x10}, detector);
    module().injectTelegram(0xF6, {0x10}, detector);
    ASSERT_TRUE(radioPassesUntil([&] { return device->driver()->isLearned() && !device->driver()->isLearning(); }));
    module().injectTelegram(0xF6, {0x10}, detector);
    EXPECT_TRUE(radioPassesUntil([&] { return device->storedProperties()->get("smoke") == "true"; }));
    TestClock::milliseconds += Process::longestTimeoutMs;
    learning.checkTimeout();
    EXPECT_TRUE(allProgress()) << "answered before the outcome is known";
    EXPECT_FALSE(learning.learningJson().isNull());
    EXPECT_EQ(storedAddress(*device), "");
    EXPECT_TRUE(device->driver()->isLearned());

    ASSERT_TRUE(s.dataStorage.readFileAgain());
    learning.checkTimeout();
    EXPECT_EQ(storedAddress(*device), "01A0BB02");
    ASSERT_FALSE(RequestCapture::answers().empty());
    EXPECT_EQ(RequestCapture::answers().back()["success"], true);
    EXPECT_TRUE(RequestCapture::errorTexts().empty());
    EXPECT_TRUE(learning.learningJson().isNull());
    EXPECT_TRUE(device->driver()->isLearned());
    learning.checkTimeout();
    EXPECT_EQ(RequestCapture::answers().size(), std::size_t(2)) << "one progress reply and one final";
}

} // namespace
