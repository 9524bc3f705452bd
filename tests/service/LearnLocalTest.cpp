// Devices whose drivers learn by themselves: adding, teaching in, unlearning and deleting
// them through the learn handler of the process's own container, with a driver of the test's
// that starts a teach-in on request and reports progress and completion when the test says.
// The container runs on a scratch root without a broker; its app endpoint is this process's.
#include "service/LearnHandler.h"
#include "harness/InProcessContainer.h"

#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "driver/Driver.h"
#include "driver/DriverFactory.h"
#include "harness/PortLock.h"
#include "service/service.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/ScratchRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path scratchRoot = [] {
    const fs::path& root = scratchRootPath();
    makeDaemonFolders();
    // An address the MQTT library refuses: the client never connects.
    setenv("MQTT_URL", "none://", 1);
    return root;
}();

// The teach-ins stopped, by device id: kept apart from the drivers, which go with their devices.
std::map<int64_t, int> stopsOf;

// Teaches in when asked, unless refused; the test reports for it.
struct TeachInDriver : Driver {
    using Driver::Driver;

    void start() override {}
    void stop() override {}
    const CapabilitySet& capabilities() const override { return none; }
    bool supportsLearning() const override { return true; }
    bool isLearned() const override { return learned; }
    bool isLearning() const override { return responder != nullptr; }
    bool startLearning(Message*, LearnHandler* learnHandler) override
    {
        if (refuseStart) return false;
        responder = learnHandler;
        return true;
    }
    bool stopLearning() override
    {
        ++stopsOf[device.id()];
        responder = nullptr;
        return true;
    }
    bool unlearn() override
    {
        const bool was = learned;
        learned = false;
        return was;
    }
    bool isDirect() const override { return true; }
    std::optional<uint32_t> address() const override { return 0x0180AB00; }
    HL::View<ServiceEntry> thingServices() const override { return {}; }

    void progress(std::int64_t step) { responder->reportLearnProgress(device, step); }
    // `stored`: whether the driver could store the address it learned.
    void complete(bool stored = true)
    {
        learned = true;
        LearnHandler* handler = responder;
        responder = nullptr;
        handler->reportLearnCompleted(device, stored);
    }

    CapabilitySet none;
    LearnHandler* responder = nullptr;
    bool learned = false;
    bool refuseStart = false;
};

struct TeachInDrivers : LocalDriverFactory {
    std::shared_ptr<Driver> create(const std::string&, Device& device,
                                   const std::shared_ptr<StoredProperties>& storedProperties, bool) override
    {
        auto driver = std::make_shared<TeachInDriver>(device, storedProperties);
        driver->refuseStart = refuseNext;
        made[device.id()] = driver.get();
        return driver;
    }
    std::map<int64_t, TeachInDriver*> made;
    bool refuseNext = false;
};

TeachInDrivers drivers;

// The container is built once per process, holding the app endpoint's port meanwhile.
Service& services()
{
    static e2e::PortLock port;
    static Service& built = []() -> Service& {
        EXPECT_TRUE(port.acquire());
        Service& container = e2e::inProcessContainer();
        container.driverFactory.useLocal(&drivers);
        container.dataStorage.load();
        return container;
    }();
    return built;
}

class LearnLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services();
        RequestCapture::reset();
        drivers.refuseNext = false;
    }
    void TearDown() override { EXPECT_TRUE(learner().learningJson().isNull()) << "an operation was left running"; }

    static LearnHandler& learner() { return services().learnHandler; }
    static DataStorage& storage() { return services().dataStorage; }

    // Hands the request over; its answers are read with answersTo.
    std::string send(const char* cmd, Json::Value id, Json::Value param = Json::Value())
    {
        const std::string requestId = "r" + std::to_string(++sent_);
        Json::Value data;
        data["cmd"] = cmd;
        data["component"] = "device";
        data["id"] = id;
        data["param"] = param;
        data["requestId"] = requestId;
        learner().addDevice(RequestCapture::requestOf(data));
        return requestId;
    }

    static std::vector<Json::Value> answersTo(const std::string& requestId)
    {
        std::vector<Json::Value> found;
        for (const Json::Value& answer : RequestCapture::answers())
            if (answer["requestId"] == requestId) found.push_back(answer);
        return found;
    }

    static std::string errorOf(const Json::Value& answer) { return answer["errors"][0]["msg"].asString(); }

    // A device of the radio model, added without teach-in.
    int64_t addedDevice()
    {
        Json::Value param;
        param["model"] = "FSR61";
        param["lrn"] = false;
        const std::vector<Json::Value> answers = answersTo(send("add", Json::Value(), param));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? 0 : answers[0]["param"]["id"].asInt64();
    }

    static Json::Value localModel()
    {
        Json::Value param;
        param["model"] = "FSR61";
        return param;
    }

    static Json::Value takeover()
    {
        Json::Value param;
        param["takeover"] = true;
        return param;
    }

private:
    int sent_ = 0;
};

TEST_F(LearnLocalTest, AddTeachesTheNewDeviceInWithProgressAndItsResult)
{
    const std::string add = send("add", Json::Value(), localModel());
    std::vector<Json::Value> answers = answersTo(add);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]["success"].isNull());
    const Json::Value id = answers[0]["param"]["id"];
    ASSERT_TRUE(storage().getDevice(id.asInt64()));
    EXPECT_EQ(answers[0]["param"]["devices"].size(), 1u);
    EXPECT_EQ(answers[0]["param"]["devices"][0], id);
    EXPECT_EQ(learner().learningJson()["cmd"], "add");

    TeachInDriver& driver = *drivers.made.at(id.asInt64());
    driver.progress(1);
    answers = answersTo(add);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["param"]["step"], 1);
    EXPECT_LE(answers[1]["param"]["timeoutIn"].asInt64(), 120000);

    driver.complete();
    answers = answersTo(add);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2]["success"], true);
    Json::Value result;
    result["thing"] = Json::Value();
    result["devices"].append(id);
    result["id"] = id;
    EXPECT_EQ(answers[2]["param"], result);
    EXPECT_TRUE(storage().getDevice(id.asInt64())->isLearned());

    // Reports after the end reach nobody.
    driver.responder = &learner();
    driver.complete();
    driver.responder = &learner();
    driver.progress(2);
    EXPECT_EQ(answersTo(add).size(), 3u);
}

TEST_F(LearnLocalTest, RefusedTeachInLeavesNoDevice)
{
    const size_t devicesBefore = storage().devices().size();
    drivers.refuseNext = true;
    const std::vector<Json::Value> answers = answersTo(send("add", Json::Value(), localModel()));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(errorOf(answers[0]), "driver reported that learning could not be started");
    EXPECT_EQ(storage().devices().size(), devicesBefore);
}

// Cancelling, or deleting the device being added, stops its teach-in and takes the device out.
TEST_F(LearnLocalTest, StoppedAddRemovesItsDevice)
{
    for (const bool byDelete : {false, true}) {
        const std::string add = send("add", Json::Value(), localModel());
        const Json::Value id = answersTo(add).at(0)["param"]["id"];
        const std::string stop = byDelete ? send("delete", id) : send("lrn", Json::Value());
        EXPECT_EQ(stopsOf[id.asInt64()], 1) << byDelete;
        EXPECT_FALSE(storage().getDevice(id.asInt64())) << byDelete;
        EXPECT_EQ(errorOf(answersTo(add).back()), "Cancelled by client") << byDelete;
        const std::vector<Json::Value> stopAnswers = answersTo(stop);
        ASSERT_EQ(stopAnswers.size(), 1u) << byDelete;
        EXPECT_EQ(stopAnswers[0]["success"], true) << byDelete;
        EXPECT_TRUE(stopAnswers[0]["param"].isNull()) << byDelete;
    }
}

// A teach-in whose address did not reach the file is no success: the device made for it goes.
TEST_F(LearnLocalTest, CompletionWithoutTheStoredAddressFailsTheAdd)
{
    const size_t devicesBefore = storage().devices().size();
    const std::string add = send("add", Json::Value(), localModel());
    const Json::Value id = answersTo(add).at(0)["param"]["id"];
    drivers.made.at(id.asInt64())->complete(false);
    EXPECT_EQ(errorOf(answersTo(add).back()), "failed to store the learned device");
    EXPECT_FALSE(storage().getDevice(id.asInt64()));
    EXPECT_EQ(storage().devices().size(), devicesBefore);
}

TEST_F(LearnLocalTest, LearnIsTakenOverOnlyOnRequestAndUnlearnIsImmediate)
{
    const int64_t id = addedDevice();
    const std::string first = send("lrn", id);
    EXPECT_EQ(answersTo(first).at(0)["param"]["devices"][0], id);
    EXPECT_FALSE(answersTo(first).at(0)["param"].isMember("id"));

    EXPECT_EQ(errorOf(answersTo(send("lrn", id)).at(0)),
              "param.takeover must be true to take over when a device is being learned");
    EXPECT_EQ(errorOf(answersTo(send("add", Json::Value(), localModel())).at(0)), "Another device is being learned");
    const std::string second = send("lrn", id, takeover());
    EXPECT_EQ(errorOf(answersTo(first).back()), "taken over by another request.");
    EXPECT_TRUE(answersTo(second).empty());

    drivers.made.at(id)->complete();
    const std::vector<Json::Value> answers = answersTo(second);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["success"], true);
    EXPECT_TRUE(answers[0]["param"].isNull());

    EXPECT_EQ(errorOf(answersTo(send("lrn", id)).at(0)), "device is already paired");
    EXPECT_EQ(answersTo(send("unlrn", id)).at(0)["success"], true);
    EXPECT_FALSE(storage().getDevice(id)->isLearned());
    EXPECT_EQ(errorOf(answersTo(send("unlrn", id)).at(0)), "device is not paired");
}

// Deleting a device that is being learned stops the learn before the delete is answered;
// deleting another device does not touch it.
TEST_F(LearnLocalTest, DeletingTheLearnedDeviceStopsTheLearn)
{
    const int64_t learned = addedDevice();
    const int64_t other = addedDevice();
    const std::string learn = send("lrn", learned);
    EXPECT_EQ(answersTo(send("delete", other)).at(0)["success"], true);
    EXPECT_EQ(learner().learningJson()["cmd"], "lrn");

    const std::string remove = send("delete", learned);
    EXPECT_EQ(errorOf(answersTo(learn).back()), "device is being deleted");
    EXPECT_EQ(answersTo(remove).at(0)["success"], true);
    EXPECT_FALSE(storage().getDevice(learned));
}

} // namespace

namespace {

// A store that cannot take the device row (its room is gone from the database, not yet from
// the model) answers the add, with or without teach-in, instead of leaving it unanswered.
TEST_F(LearnLocalTest, AddThatStoresNoDeviceIsAnswered)
{
    ASSERT_TRUE(storage().getDatabase()->exec("INSERT INTO room (roomId, roomType, outside) VALUES (900, 'living', 0);"));
    storage().load();
    ASSERT_TRUE(storage().getDatabase()->exec("DELETE FROM room WHERE roomId = 900;"));
    for (const Json::Value& learn : {Json::Value(false), Json::Value()}) {
        Json::Value param = localModel();
        param["room"] = 900;
        param["lrn"] = learn;
        const std::vector<Json::Value> answers = answersTo(send("add", Json::Value(), param));
        ASSERT_EQ(answers.size(), 1u) << learn.toStyledString();
        EXPECT_EQ(errorOf(answers[0]), "Adding device failed") << learn.toStyledString();
    }
}

// A request meeting the running learn of its device must be able to say "takeover".
TEST_F(LearnLocalTest, TakeoverWhoseParamIsNoObjectIsRefused)
{
    const int64_t id = addedDevice();
    const std::string learn = send("lrn", id);
    EXPECT_EQ(errorOf(answersTo(send("lrn", id, 5)).at(0)), "param must be an object");
    EXPECT_EQ(answersTo(learn).size(), 1u) << "the running learn goes on";
    send("lrn", Json::Value());
    EXPECT_EQ(errorOf(answersTo(learn).back()), "Cancelled by client");
}

} // namespace
