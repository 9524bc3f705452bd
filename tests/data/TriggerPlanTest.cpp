// The plan of one macro run: what each action becomes, and the order in which a run sends it.
#include "data/scenes/TriggerPlan.h"
#include "tests/data/DeviceFixture.h"
#include "util/Json.h"
#include "util/log.h"

namespace {

class TriggerPlanTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        HL::setLogLevel(HL::LogLevel::info);
    }

    // A learned device with a switch, a dimmer, a colour and a thermostat, reporting off,
    // level 10 (a dimmer at 0 would be dimmed rather than switched on) and a setpoint of 21.
    std::shared_ptr<Device> device(int64_t id)
    {
        auto made = makeDevice("every",
                               {Capability::powerSwitch, Capability::dimmer, Capability::color,
                                Capability::targetTemperature},
                               Functionality::none, {}, id);
        driverOf(*made).level = 10;
        devices.push_back(made);
        return made;
    }

    // The commands the run sends, as the devices log them, and the failed devices.
    std::vector<std::string> run(const TriggerPlan& plan)
    {
        std::vector<std::string> commands;
        for (const std::string& line : logOf([&] { result = plan.run(nullptr); }))
            if (line.rfind("Device: ", 0) == 0) commands.push_back(line.substr(8));
        return commands;
    }

    std::vector<std::shared_ptr<Device>> devices;
    RunResult result;
};

TEST_F(TriggerPlanTest, ActionsSplitIntoSwitchingDimmingAndTheRest)
{
    const struct {
        const char* action;
        std::vector<std::string> commands;
    } cases[] = {
        {R"({"power":"on","dimValue":40,"color":[0,0,255,0,0]})",
         {"id=1 switching on", "id=1 dimming to 40", "id=1 setting color"}},
        {R"({"power":"off"})", {"id=1 switching off"}}, // already off: still sent
        {R"({"power":"ON"})", {}},
        {R"({"power":true})", {}},
        {R"({"power":""})", {}},
        {R"({"dimValue":40.0})", {"id=1 dimming to 40"}},
        {R"({"dimValue":40.5})", {}},
        {R"({"dimValue":"40"})", {}},
        {R"({"power":"on","dimValue":"40"})", {"id=1 switching on"}},
        {"{}", {}},
        {R"("on")", {}},
        {"null", {}},
        {"[1]", {}},
    };
    for (const auto& test : cases) {
        TriggerPlan plan;
        plan.addAction(device(1), HL::parseJson(test.action));
        EXPECT_EQ(run(plan), test.commands) << test.action;
        EXPECT_TRUE(result.failedDevices.empty()) << test.action;
    }
}

TEST_F(TriggerPlanTest, DevicesWithoutProblemsGoFirstAndChangesBeforeRepeats)
{
    TriggerPlan plan;
    const auto troubled = device(1);
    troubled->setResponding(false);
    const auto alreadyOn = device(2);
    driverOf(*alreadyOn).on = true;
    const auto off = device(3);
    plan.addAction(troubled, HL::parseJson(R"({"power":"on"})"));
    plan.addAction(alreadyOn, HL::parseJson(R"({"power":"on"})"));
    plan.addTargetTemperature(off, 21.0625); // within a tenth of the reported 21: a repeat
    plan.addAction(off, HL::parseJson(R"({"power":"on","dimValue":40,"color":[0,0,255,0,0]})"));
    plan.addPower(alreadyOn, true);
    plan.addPower(off, true);
    plan.addTargetTemperature(alreadyOn, 21.125);
    plan.addAction(troubled, HL::parseJson(R"({"color":[1,0,0,0,0]})"));

    EXPECT_EQ(run(plan), (std::vector<std::string>{
                             "id=3 switching on",                       // changes: switching
                             "id=3 dimming to 40",                      // dimming
                             "id=3 switching on",                       // heating
                             "id=2 setting target temperature 21.125",  // setpoints
                             "id=2 switching on",                       // repeats: switching
                             "id=3 setting color",                      // the rest
                             "id=2 switching on",                       // repeated heating
                             "id=3 setting target temperature 21.0625", // repeated setpoints
                             "id=1 switching on",                       // then the troubled device
                             "id=1 setting color",
                         }));
    EXPECT_TRUE(result.failedDevices.empty());
}

TEST_F(TriggerPlanTest, EveryRefusedCommandNamesItsDeviceInOrder)
{
    TriggerPlan plan;
    const auto refusing = device(1);
    driverOf(*refusing).accepts = false;
    const auto accepting = device(2);
    accepting->setResponding(false);
    plan.addAction(refusing, HL::parseJson(R"({"power":"on","color":[0,0,255,0,0]})"));
    plan.addAction(accepting, HL::parseJson(R"({"dimValue":150})")); // out of the dimmer's range
    plan.addAction(accepting, HL::parseJson(R"({"power":"on"})"));
    run(plan);
    EXPECT_EQ(result.failedDevices, (std::vector<int64_t>{1, 1, 2}));
}

TEST_F(TriggerPlanTest, OnlyAnAddStartsAPlanAndAnEmptyOneTouchesNothing)
{
    TriggerPlan untouched;
    EXPECT_FALSE(untouched.isStarted());
    EXPECT_TRUE(run(untouched).empty());

    TriggerPlan started;
    started.addAction(nullptr, HL::parseJson(R"({"power":"on","dimValue":4,"x":1})"));
    started.addPower(nullptr, true);
    started.addTargetTemperature(nullptr, 20);
    EXPECT_TRUE(started.isStarted());
    EXPECT_TRUE(run(started).empty());
    EXPECT_TRUE(result.failedDevices.empty());
}

} // namespace
