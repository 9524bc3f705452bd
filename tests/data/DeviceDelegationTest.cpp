/*
 * Checks how a device passes reads and commands on to its driver, and what it logs or answers when
 * that fails. A read hands over the driver's value only if it is valid. A command writes its log
 * line, calls one driver interface and, for power, dimming and set-point, records an expected
 * report once the driver has accepted. The model name given to makeDevice picks the driver:
 * "every", "percent" and "none" differ in the interfaces they offer, and an unknown name gives no
 * driver. Tests read results from the driver's calls, from logOf and from the shared record(),
 * which loops must reset between rounds.
 */
#include <cmath>
#include <functional>

#include "tests/data/DeviceFixture.h"

namespace {

using Kind = RetryValue::Kind;

// The log line holds the whole signature of delegateGet with its template arguments filled in. The
// comparison is exact, so a change to that text has to be repeated here.
constexpr const char* switchCastError =
    "Device: dynamic_cast failed in bool delegateGet(const std::shared_ptr<Driver>&, ResultType (Interface::*)() "
    "const, ResultType&, VerifyGet::Verifier<ResultType>) [with Interface = Driver::PowerSwitch; ResultType = bool; "
    "VerifyGet::Verifier<ResultType> = bool (*)(bool)]";

class DeviceReads : public DeviceFixture {};

// Each read, the driver value that passes it and the one it refuses.
TEST_F(DeviceReads, EveryReadPassesValidValuesAndRefusesTheRest)
{
    auto device = makeDevice("every");
    EveryInterfaceDriver& driver = driverOf(*device);
    // One row fits integer and floating-point reads alike, because give and read both convert
    // through double.
    struct Case {
        const char* name;
        std::function<void(double)> give;
        std::function<bool(double&)> read;
        double valid;
        double invalid;
    };
    auto readInt = [](bool (Device::*getter)(int&) const, const Device& d) {
        return [getter, &d](double& out) {
            // An unlikely start value: a getter that returned true without writing would hand on
            // -12345 and fail the comparison with the valid value.
            int value = -12345;
            // The device is captured by reference, so it has to outlive the table of cases.
            const bool ok = (d.*getter)(value);
            out = value;
            return ok;
        };
    };
    auto readDouble = [](bool (Device::*getter)(double&) const, const Device& d) {
        return [getter, &d](double& out) { return (d.*getter)(out); };
    };
    // Where a range has an edge, the pair sits right on it: humidity passes at 0 and 100 and fails
    // at -1 and 101, temperature passes at -500 and fails at -500.5. Set-point and energy are
    // tried only against NAN, so the table states no numeric limit for them.
    const Case cases[] = {
        {"dimValue", [&](double v) { driver.level = int(v); }, readInt(&Device::dimValue, *device), 0, -1},
        {"position", [&](double v) { driver.blindPosition = int(v); }, readInt(&Device::position, *device), 0, -1},
        {"target", [&](double v) { driver.blindTarget = int(v); }, readInt(&Device::target, *device), 100, -5},
        {"humidity", [&](double v) { driver.relativeHumidity = int(v); }, readInt(&Device::humidity, *device), 100, 101},
        {"humidity low", [&](double v) { driver.relativeHumidity = int(v); }, readInt(&Device::humidity, *device), 0, -1},
        {"battery", [&](double v) { driver.percent = int(v); }, readInt(&Device::batteryPercentage, *device), 15, 101},
        {"temperature", [&](double v) { driver.celsius = v; }, readDouble(&Device::temperature, *device), -500, -500.5},
        {"temperature nan", [&](double v) { driver.celsius = v; }, readDouble(&Device::temperature, *device), 21.5, NAN},
        {"setpoint", [&](double v) { driver.setpoint = v; }, readDouble(&Device::targetTemperature, *device), 5, NAN},
        {"illuminance", [&](double v) { driver.lux = v; }, readDouble(&Device::illuminance, *device), 0, -0.1},
        {"wattage", [&](double v) { driver.watts = v; }, readDouble(&Device::wattage, *device), 0, -1},
        {"energy", [&](double v) { driver.kilowattHours = v; }, readDouble(&Device::energy, *device), 3.5, NAN},
        {"uv", [&](double v) { driver.ultraviolet = v; }, readDouble(&Device::uv, *device), 0, -2},
    };
    for (const Case& c : cases) {
        double out = 0;
        c.give(c.valid);
        EXPECT_TRUE(c.read(out)) << c.name;
        EXPECT_EQ(out, c.valid) << c.name;
        c.give(c.invalid);
        EXPECT_FALSE(c.read(out)) << c.name;
    }
}

TEST_F(DeviceReads, RefusedValueLeavesTheOutputAlone)
{
    auto device = makeDevice("every");
    driverOf(*device).relativeHumidity = 101;
    // Differs from the refused 101, so an unchanged 55 proves that the getter wrote nothing.
    int humidity = 55;
    EXPECT_FALSE(device->humidity(humidity));
    EXPECT_EQ(humidity, 55);
}

TEST_F(DeviceReads, StateReadsHandOnTheDriversValue)
{
    auto device = makeDevice("every");
    EveryInterfaceDriver& driver = driverOf(*device);
    driver.on = true;
    driver.lock = LockState::unlocked;
    driver.colour = {0, 0, 255, 128, 0};
    driver.currentMode = "cool";
    // Power and lock start at the opposite of what the driver holds, so a read that wrote nothing
    // would be noticed.
    bool on = false;
    LockState lock = LockState::locked;
    ColorState colour;
    HL::StringView mode;
    // The right side is evaluated after the call, so this checks both the success and the value
    // written.
    EXPECT_TRUE(device->power(on) && on);
    EXPECT_TRUE(device->lockState(lock));
    EXPECT_EQ(lock, LockState::unlocked);
    EXPECT_TRUE(device->color(colour));
    EXPECT_EQ(colour, (ColorState{0, 0, 255, 128, 0}));
    EXPECT_TRUE(device->thermostatMode(mode));
    EXPECT_EQ(mode, HL::TemporaryStringView("cool"));
}

TEST_F(DeviceReads, NoDriverOrUnlearnedDriverFailsSilently)
{
    // No driver exists for this model name, whereas the next device has one that is merely
    // unlearned.
    auto bare = makeDevice("unknown model");
    auto unlearned = makeDevice("every");
    driverOf(*unlearned).learned = false;
    bool on = false;
    const auto lines = logOf([&] {
        EXPECT_FALSE(bare->power(on));
        EXPECT_FALSE(unlearned->power(on));
        EXPECT_FALSE(bare->setPower(true));
        EXPECT_FALSE(unlearned->setLockState(LockState::locked));
    });
    // Commands log their intention before they look at the driver, so these two lines appear; the
    // reads add none, and no failed cast is reported. Both devices have id 7.
    EXPECT_EQ(lines, (std::vector<std::string>{"Device: id=7 switching on", "Device: id=7 setting lockstate"}));
    EXPECT_TRUE(record().expectations.empty());
}

TEST_F(DeviceReads, MissingInterfaceLogsTheReadsSignature)
{
    // This driver exists but lacks the interfaces. Unlike an absent or unlearned driver, that is
    // logged, and the powerSwitch capability of the device does not prevent it.
    auto device = makeDevice("none", {Capability::powerSwitch});
    bool on = false;
    HL::StringView mode;
    const auto lines = logOf([&] {
        EXPECT_FALSE(device->power(on));
        EXPECT_FALSE(device->thermostatMode(mode));
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         switchCastError,
                         "Device: dynamic_cast failed in bool delegateGet(const std::shared_ptr<Driver>&, ResultType "
                         "(Interface::*)() const, ResultType&, VerifyGet::Verifier<ResultType>) [with Interface = "
                         "Driver::Thermostat; ResultType = HL::StringView; VerifyGet::Verifier<ResultType> = bool "
                         "(*)(HL::StringView)]",
                     }));
}

TEST_F(DeviceReads, BatteryLevelFallsBackOnThePercentage)
{
    auto reporting = makeDevice("every");
    // With a level interface present, its answer is used directly.
    driverOf(*reporting).battery = BatteryLevel::low;
    BatteryLevel level = BatteryLevel::notKnown;
    EXPECT_TRUE(reporting->batteryLevel(level));
    EXPECT_EQ(level, BatteryLevel::low);

    auto device = makeDevice("percent");
    // A cast to a reference throws on a mismatch, so the test stops here if the model ever gets
    // another driver.
    auto& driver = dynamic_cast<PercentOnlyDriver&>(*device->driver());
    // The fallback turns the percentage into a level: 15 and below is low, 16 and above is ok.
    const struct {
        int percent;
        BatteryLevel level;
    } cases[] = {{15, BatteryLevel::low}, {0, BatteryLevel::low}, {16, BatteryLevel::ok}, {100, BatteryLevel::ok}};
    for (const auto& c : cases) {
        driver.percent = c.percent;
        const auto lines = logOf([&] { EXPECT_TRUE(device->batteryLevel(level)); });
        EXPECT_EQ(level, c.level) << c.percent;
        ASSERT_EQ(lines.size(), 1u); // the missing level interface, once per read
        EXPECT_NE(lines[0].find("[with Interface = Driver::BatteryLevelReport; ResultType = BatteryLevel"),
                  std::string::npos);
    }
    // The percentage read refuses 101, so the fallback has nothing to convert and the read fails
    // as a whole.
    driver.percent = 101;
    // The loop left ok in this variable; it is reset so that the last check can show it was not
    // written.
    level = BatteryLevel::notKnown;
    logOf([&] { EXPECT_FALSE(device->batteryLevel(level)); });
    EXPECT_EQ(level, BatteryLevel::notKnown);
}

class DeviceCommands : public DeviceFixture {};

TEST_F(DeviceCommands, EachCommandLogsReachesItsInterfaceAndExpectsItsReport)
{
    const HL::RoomType kitchen = HL::RoomType::fromText("kitchen");
    struct Case {
        std::function<bool(Device&)> command;
        const char* logLine;
        const char* driverCall;
        // Empty for commands that expect no report. runBlind is one of them, although it ends in
        // setLevel just as dim does.
        std::optional<std::pair<double, Kind>> expectation;
    };
    // Each row runs from command to log line, driver call and expectation. Dimming to 40 logs 40,
    // calls "setLevel 40" and expects 40 as dimming. The set-point reads 21.5 in the log but
    // 21.500000 in the driver's call list, since the two format doubles differently.
    const Case cases[] = {
        {[](Device& d) { return d.setPower(false); }, "Device: id=7 switching off", "switchPower off",
         std::pair{0.0, Kind::switching}},
        {[](Device& d) { return d.dim(40); }, "Device: id=7 dimming to 40", "setLevel 40", std::pair{40.0, Kind::dimming}},
        {[](Device& d) { return d.setTargetTemperature(21.5); }, "Device: id=7 setting target temperature 21.5",
         "setTargetTemperature 21.500000", std::pair{21.5, Kind::changingSetpoint}},
        {[&](Device& d) { return d.silenceSiren(kitchen); }, "Device: id=7 silencing siren", "silence kitchen", {}},
        {[&](Device& d) { return d.triggerSiren(HL::SirenMode::fire, kitchen); }, "Device: id=7 triggering siren",
         "trigger 1 kitchen", {}},
        {[](Device& d) { return d.setThermostatMode("off"); }, "Device: id=7 setting thermostat mode", "setMode off",
         {}},
        {[](Device& d) { return d.setColor({1, 2, 3, 4, 5}); }, "Device: id=7 setting color", "switchColor 1,2,3,4,5",
         {}},
        {[](Device& d) { return d.setAutoLock(AutoLockState::off); }, "Device: id=7 setting autolock", "setAutoLock 1",
         {}},
        {[](Device& d) { return d.setLockState(LockState::locked); }, "Device: id=7 setting lockstate",
         "setLockState 1", {}},
        {[](Device& d) { return d.runBlind(30); }, "Device: id=7 running blinds to 30", "setLevel 30", {}},
        {[](Device& d) { return d.setMoveState(SimpleBlindMoveState::opening); }, "Device: id=7 setting movestate",
         "move 2", {}},
    };
    for (bool accepts : {true, false}) {
        for (const Case& c : cases) {
            // The record is shared by all rounds; without a reset the size check would also count
            // expectations from earlier ones.
            DeviceTestEnvironment::reset();
            auto device = makeDevice("every", {Capability::powerSwitch});
            driverOf(*device).accepts = accepts;
            // Starts as the opposite of what is expected, so a command that never ran cannot pass.
            bool result = !accepts;
            const auto lines = logOf([&] { result = c.command(*device); });
            EXPECT_EQ(result, accepts) << c.logLine;
            // The log line and the driver call are the same whether the driver accepts or refuses;
            // only the result and the expectation differ.
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
            EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{c.driverCall});
            // A refused command must leave no expectation, as no report would follow it.
            if (c.expectation && accepts) {
                ASSERT_EQ(record().expectations.size(), 1u) << c.logLine;
                EXPECT_EQ(record().expectations[0].device, 7);
                EXPECT_EQ(record().expectations[0].value, c.expectation->first);
                EXPECT_EQ(record().expectations[0].kind, c.expectation->second);
            } else {
                EXPECT_TRUE(record().expectations.empty()) << c.logLine;
            }
        }
    }
}

TEST_F(DeviceCommands, SwitchingOnADimmerAtLevelZeroDimsTo75)
{
    // Switching on at level 0 becomes dimming to 75. At level 30, or when switching off, the plain
    // switch call goes out and expects 1 for on or 0 for off.
    const struct {
        bool on;
        int level;
        const char* call;
        double expected;
        Kind kind;
    } cases[] = {
        {true, 0, "setLevel 75", 75, Kind::dimming},
        {true, 30, "switchPower on", 1, Kind::switching},
        {false, 0, "switchPower off", 0, Kind::switching},
    };
    for (const auto& c : cases) {
        DeviceTestEnvironment::reset();
        // The dimmer capability matters here: the level is considered for a device that has it.
        auto device = makeDevice("every", {Capability::powerSwitch, Capability::dimmer});
        driverOf(*device).level = c.level;
        const auto lines = logOf([&] { EXPECT_TRUE(device->setPower(c.on)); });
        EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{c.call});
        ASSERT_EQ(record().expectations.size(), 1u);
        EXPECT_EQ(record().expectations[0].value, c.expected);
        EXPECT_EQ(record().expectations[0].kind, c.kind);
        // The std::string makes this compare the text; two character pointers would compare their
        // addresses.
        if (c.call == std::string("setLevel 75")) {
            // Two lines, because setPower logs first and then goes through dimming, which logs its
            // own.
            EXPECT_EQ(lines, (std::vector<std::string>{"Device: id=7 switching on", "Device: id=7 dimming to 75"}));
        }
    }
}

TEST_F(DeviceCommands, SwitchingOnAnUnlearnedDimmerFallsThroughAndFails)
{
    auto device = makeDevice("every", {Capability::powerSwitch, Capability::dimmer});
    // Dimming does not ask whether the driver is learned, so a detour through it would leave a
    // setLevel call. The empty list shows that the plain switch was tried and refused.
    driverOf(*device).learned = false;
    EXPECT_FALSE(device->setPower(true));
    EXPECT_TRUE(driverOf(*device).calls.empty());
}

TEST_F(DeviceCommands, LevelsOutsideTheRangeAreNotSent)
{
    auto device = makeDevice("every", {Capability::dimmer, Capability::blind});
    // 100 is still allowed and 101 is not; refused levels reach neither the driver nor the
    // expectations.
    EXPECT_FALSE(device->dim(101));
    EXPECT_FALSE(device->runBlind(-1));
    EXPECT_TRUE(device->dim(100));
    EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{"setLevel 100"});
    ASSERT_EQ(record().expectations.size(), 1u);
}

TEST_F(DeviceCommands, DimmingAndRunningSkipTheLearnedTest)
{
    auto device = makeDevice("every");
    // setLockState fails on such a driver, but these two commands still reach it.
    driverOf(*device).learned = false;
    EXPECT_TRUE(device->dim(10));
    EXPECT_TRUE(device->runBlind(20));
    EXPECT_EQ(driverOf(*device).calls, (std::vector<std::string>{"setLevel 10", "setLevel 20"}));
}

TEST_F(DeviceCommands, ResendsNeitherLogNorExpect)
{
    auto device = makeDevice("every");
    const auto lines = logOf([&] {
        // The send variants call the driver directly, without the log line and expectation that
        // setPower, dim and setTargetTemperature add.
        EXPECT_TRUE(device->sendPower(true));
        EXPECT_TRUE(device->sendDimLevel(300)); // no range check on a re-send
        EXPECT_TRUE(device->sendTargetTemperature(19));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(record().expectations.empty());
    EXPECT_EQ(driverOf(*device).calls,
              (std::vector<std::string>{"switchPower on", "setLevel 300", "setTargetTemperature 19.000000"}));
}

TEST_F(DeviceCommands, MissingInterfacesLogTheCommandsSignature)
{
    auto device = makeDevice("none");
    const auto lines = logOf([&] {
        EXPECT_FALSE(device->silenceSiren(HL::RoomType()));
        EXPECT_FALSE(device->tellTemperature(20.5));
        EXPECT_FALSE(device->dim(10)); // its own road: no log
    });
    // Each failed cast follows the command's own line. Params comes from the interface method and
    // Args from the values passed; here they name the same type.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Device: id=7 silencing siren",
                         "Device: dynamic_cast failed in bool delegateActuator(std::shared_ptr<Driver>&, bool "
                         "(Interface::*)(Params ...), const Args& ...) [with Interface = Driver::Siren; Params = "
                         "{HL::RoomType}; Args = {HL::RoomType}]",
                         "Device: id=7 telling temperature 20.5",
                         "Device: dynamic_cast failed in bool delegateActuator(std::shared_ptr<Driver>&, bool "
                         "(Interface::*)(Params ...), const Args& ...) [with Interface = Driver::TemperatureReceiver; "
                         "Params = {double}; Args = {double}]",
                         "Device: id=7 dimming to 10",
                     }));
}

TEST_F(DeviceCommands, TellingTemperatureFailsForEveryDriver)
{
    // Even the driver with the widest set of interfaces does not offer this one, so the result is
    // false.
    auto device = makeDevice("every");
    const auto lines = logOf([&] { EXPECT_FALSE(device->tellTemperature(19)); });
    // The command's own line comes first and the failed cast second; the assertion also guards the
    // access to lines[1].
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Interface = Driver::TemperatureReceiver"), std::string::npos);
}

TEST_F(DeviceCommands, StartingToLearnAnswersWhatWentWrong)
{
    auto bare = makeDevice("unknown");
    auto request = RequestCapture::request();
    // Without a driver the device answers the request itself and returns false.
    EXPECT_FALSE(bare->startLearning(request.get(), nullptr));

    auto refusing = makeDevice("every");
    driverOf(*refusing).accepts = false;
    auto second = RequestCapture::request();
    EXPECT_FALSE(refusing->startLearning(second.get(), nullptr));

    auto willing = makeDevice("every");
    auto third = RequestCapture::request();
    EXPECT_TRUE(willing->startLearning(third.get(), nullptr));
    // When learning starts, the request is left open, so a caller must not count on an answer from
    // this call alone.
    EXPECT_FALSE(third->isAnswered());

    // Texts are collected in the order of the calls: no driver first, then the refusal. The third
    // request adds none.
    EXPECT_EQ(RequestCapture::errorTexts(), (std::vector<std::string>{
                                                "device model not implemented",
                                                "driver reported that learning could not be started",
                                            }));
}

} // namespace
