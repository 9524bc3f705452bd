/*
 * Checks how a set request is validated, applied and answered. A test passes JSON text to
 * answerTo, which runs Device::set with a captured request and returns the error text, or an empty
 * string on success. The test driver logs the calls it receives, so a test can tell a refusal in
 * validation, with no call, from a refusal by the driver, with the call logged. The whole param is
 * validated before its members are applied one by one.
 */
#include <json/reader.h>

#include "data/room.h"
#include "tests/data/DeviceFixture.h"

namespace {

// Fails the test on malformed text, so a typing error in a case is not mistaken for a refused
// request.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

class DeviceSet : public DeviceFixture {
protected:
    // The answer a set request gets, and the driver calls it caused.
    std::string answerTo(Device& device, const std::string& param)
    {
        // Clears earlier answers, so the texts read below come from this call alone. The driver's
        // call log is not cleared and grows over several calls on one device.
        RequestCapture::reset();
        auto request = RequestCapture::request(parse(param));
        const bool applied = device.set(request->param(), request.get());
        const std::vector<std::string> errors = RequestCapture::errorTexts();
        // Holds for each request sent through here: set returns true exactly when it recorded no
        // error, and a refusal records a single one.
        EXPECT_EQ(applied, errors.empty()) << param;
        EXPECT_LE(errors.size(), 1u) << param;
        return errors.empty() ? "" : errors.front();
    }

    // Leaves out the Z-Wave configuration capability, which is why the Z-Wave rows below are
    // refused even on this set.
    const CapabilitySet everything{Capability::clear,      Capability::poll,     Capability::powerSwitch,
                                   Capability::dimmer,     Capability::simpleBlind, Capability::blind,
                                   Capability::lockState,  Capability::autoLock, Capability::color,
                                   Capability::thermostatMode, Capability::siren};
};

// Many properties appear twice: with a bad value on a device that has everything, and with a good
// value on a device that lacks the capability. This separates the two kinds of refusal.
TEST_F(DeviceSet, ValidationAnswersTheFirstViolation)
{
    // Some rows break two rules and so fix the order of checks. The list with "power" twice is
    // refused as a duplicate although nothing is pollable here. In the lockState and power row the
    // valid power is not applied either, because validation covers the whole object first.
    // 3000000000 is a whole number but exceeds a 32-bit int, so it gets the same answer as 50.5.
    const struct {
        CapabilitySet capabilities;
        const char* param;
        const char* answer;
    } cases[] = {
        {everything, "null", "param must be an object for device set messages"},
        {everything, "[]", "param must be an object for device set messages"},
        {everything, R"("on")", "param must be an object for device set messages"},
        {everything, R"({"power":"on","dimValue":50})", "cannot set both dimValue and power"},
        {everything, R"({"power":true})", "power must be a string"},
        {everything, R"({"power":"ON"})", "power must be on or off"},
        {{Capability::dimmer}, R"({"power":"on"})", "This device does not have the capability to set power"},
        {everything, R"({"dimValue":50.5})", "dimValue must be an integer"},
        {everything, R"({"dimValue":3000000000})", "dimValue must be an integer"},
        {{Capability::powerSwitch}, R"({"dimValue":50})", "This device is not dimmable"},
        {everything, R"({"dimValue":101})", "dimValue must be between 0 and 100."},
        {{Capability::poll}, R"({"clear":"all"})", "this device can not be cleared"},
        {everything, R"({"clear":"most"})", "expected 'all' or property list"},
        {{Capability::clear}, R"({"poll":"all"})", "this device can not be polled"},
        {everything, R"({"poll":"all"})", "no property of this device is pollable"},
        {everything, R"({"poll":["power", "power"]})", "duplicate property in list"},
        {everything, R"({"position":"up"})", "position must be an integer"},
        {{Capability::simpleBlind}, R"({"position":10})", "This device does not support the 'position' property."},
        {everything, R"({"position":120})", "position must be between 0 and 100."},
        {{Capability::blind}, R"({"moveState":"opening"})", "the driver does not support moveState"},
        {everything, R"({"moveState":"stop"})", "moveState has invalid value"},
        {everything, R"({"shutterState":"open"})", "shutterState is read only"},
        {{Capability::blind}, R"({"shutterState":"open"})", "the driver does not support shutterState"},
        {{Capability::powerSwitch}, R"({"running":false})", "this device cannot be running"},
        {everything, R"({"running":true})", "running must be false"},
        {{Capability::powerSwitch}, R"({"lockState":"locked"})", "this device is not a lock"},
        {everything, R"({"lockState":"open","power":"on"})", "invalid door lock state"},
        {{Capability::lockState}, R"({"autoLock":"on"})", "this device has no autolock"},
        {everything, R"({"autoLock":true})", "invalid auto lock state"},
        {{Capability::powerSwitch}, R"({"color":[0,0,0,0,0]})", "this device cannot switch color"},
        {everything, R"({"color":[0,0,255]})", "value of color must be an array with size 5"},
        {everything, R"({"color":[0,0,255,128,-1]})", "All members in color array must be integers in range 0..255"},
        {everything, R"({"color":[0,0,255,128,256]})", "All members in color array must be integers in range 0..255"},
        {{Capability::powerSwitch}, R"({"thermostatMode":"heat"})", "this device has no thermostat mode"},
        {everything, R"({"thermostatMode":"Heat"})", "invalid thermostat mode"},
        {everything, R"({"waterHeaterMode":"eco"})", "this device does not support waterHeaterMode"},
        {{Capability::powerSwitch}, R"({"siren":"sounding"})", "this device has no siren"},
        {everything, R"({"siren":"loud"})", "invalid siren request"},
        {everything, R"({"zwaveConfigParameters":[]})", "this device is not a Z-Wave device"},
        {everything, R"({"zwaveConfigParameter":{}})", "this device is not a Z-Wave device"},
        {everything, R"({"Power":"on"})", "device has no property 'Power'"},
    };
    for (const auto& c : cases) {
        // A new device for each row starts with an empty call log, so a call found below was
        // caused by this row.
        auto device = makeDevice("every", c.capabilities);
        EXPECT_EQ(answerTo(*device, c.param), c.answer) << c.param;
        EXPECT_TRUE(driverOf(*device).calls.empty()) << c.param;
    }
}

// What a device offers decides the answer, not only its capabilities: the properties it can
// poll, and the modes of a thermostat (a driver that is none offers none).
TEST_F(DeviceSet, PollAndThermostatModeFollowWhatTheDriverOffers)
{
    auto device = makeDevice("every", everything);
    driverOf(*device).pollableSet.add(Property::power);
    // One property that cannot be polled refuses the whole list, so power is not polled on its
    // own.
    EXPECT_EQ(answerTo(*device, R"({"poll":["power","dimValue"]})"), "cannot poll those");
    EXPECT_TRUE(driverOf(*device).calls.empty());

    // The capability check passes here, but this driver offers no modes, so even "heat" is refused
    // as a mode and not as a missing capability.
    auto plain = makeDevice("none", {Capability::thermostatMode});
    EXPECT_EQ(answerTo(*plain, R"({"thermostatMode":"heat"})"), "invalid thermostat mode");
}

// A whole number written as a decimal is a whole number.
TEST_F(DeviceSet, ADimValueWithAZeroFractionIsAnInteger)
{
    auto device = makeDevice("every", everything);
    EXPECT_EQ(answerTo(*device, R"({"dimValue":50.0})"), "");
    EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{"setLevel 50"});
}

// The missing driver is noticed before param is looked at: null does not get the "must be an
// object" answer, and even an empty object is refused, which a device with a driver accepts.
TEST_F(DeviceSet, DeviceWithoutDriverIsNotImplemented)
{
    auto device = makeDevice("HL-GONE");
    for (const char* param : {R"({"power":"on"})", "null", "{}"}) {
        EXPECT_EQ(answerTo(*device, param), "Device model not implemented") << param;
    }
}

// JsonCpp keeps object members sorted by name, so the order in the request text has no effect:
// autoLock comes first and thermostatMode last.
TEST_F(DeviceSet, MembersAreAppliedInNameOrder)
{
    auto device = makeDevice("every", everything);
    driverOf(*device).pollableSet.add(Property::power);
    driverOf(*device).level = 50; // switched on as it is, not dimmed up
    EXPECT_EQ(answerTo(*device, R"({"siren":"silence","power":"on","color":[0,0,255,128,0],"autoLock":"off",
                                    "lockState":"unlocked","moveState":"closing","poll":["power"],
                                    "thermostatMode":"off","position":30,"clear":"all"})"),
              "");
    // The numbers are the states as the driver logs them, not on and off flags: autoLock "off" is
    // logged as 1, and so is "closing". Position 30 arrives as setLevel, the same call that
    // dimValue makes.
    EXPECT_EQ(driverOf(*device).calls,
              (std::vector<std::string>{"setAutoLock 1", "clear all", "switchColor 0,0,255,128,0", "setLockState 0",
                                        "move 1", "poll 1", "setLevel 30", "switchPower on", "silence ",
                                        "setMode off"}));
}

TEST_F(DeviceSet, EmptyParamValidatesAndAppliesNothing)
{
    auto device = makeDevice("every", everything);
    EXPECT_EQ(answerTo(*device, "{}"), "");
    EXPECT_TRUE(driverOf(*device).calls.empty());
}

// Once validation has passed, members are applied in name order until the driver refuses one. Here
// lockState comes before power, so the log ends with the lock call and switchPower is not reached.
// Members applied before a failure would keep their effect.
TEST_F(DeviceSet, FirstFailingMemberStopsTheRestWithoutRollback)
{
    auto device = makeDevice("every", everything);
    driverOf(*device).accepts = false;
    // Needed for the last failure below: with nothing pollable, "poll" would be refused in
    // validation and the driver not asked.
    driverOf(*device).pollableSet.add(Property::power);
    EXPECT_EQ(answerTo(*device, R"({"lockState":"locked","power":"on"})"), "unable to set lock");
    EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{"setLockState 1"});

    // These requests are all valid, so each answer comes from the driver's refusal. The texts are
    // compared exactly, including their differing capitals.
    const struct {
        const char* param;
        const char* answer;
    } failures[] = {
        {R"({"power":"off"})", "unable to set power"},
        {R"({"dimValue":20})", "unable to dim"},
        {R"({"clear":["power"]})", "failed to clear"},
        {R"({"position":20})", "unable to run blind"},
        {R"({"moveState":"opening"})", "unable to set moveState"},
        {R"({"autoLock":"on"})", "Unable to set auto lock"},
        {R"({"thermostatMode":"heat"})", "Unable to set thermostat mode"},
        {R"({"color":[1,2,3,4,5]})", "not able to switch color"},
        {R"({"siren":"sounding"})", "unable to set siren state"},
        {R"({"poll":"all"})", "failed to poll"},
    };
    // The device is shared by all rows, which works because only the answers are compared and not
    // the growing call log.
    for (const auto& f : failures) EXPECT_EQ(answerTo(*device, f.param), f.answer) << f.param;
}

TEST_F(DeviceSet, ClearAllAlsoForgetsRecordedStates)
{
    auto device = makeDevice("every", everything);
    driverOf(*device).accepts = false;
    EXPECT_EQ(answerTo(*device, R"({"clear":"all"})"), "failed to clear");
    // Clearing everything reaches the driver as one call and not as one per property, and its
    // refusal becomes the answer.
    EXPECT_EQ(driverOf(*device).calls, std::vector<std::string>{"clear all"});
}

TEST_F(DeviceSet, SirenTakesTheRoomsType)
{
    // The device holds the room weakly, so this pointer must live until the siren has been
    // triggered.
    auto room = std::make_shared<Room>(database, 3, HL::RoomType::fromText("hallway"), false, std::weak_ptr<Area>(),
                                       true);
    auto placed = makeDevice("every", everything, Functionality::none, room);
    EXPECT_EQ(answerTo(*placed, R"({"siren":"sounding"})"), "");
    EXPECT_EQ(driverOf(*placed).calls, std::vector<std::string>{"trigger 0 hallway"});

    auto roomless = makeDevice("every", everything);
    EXPECT_EQ(answerTo(*roomless, R"({"siren":"sounding"})"), "");
    // Without a room the siren is still triggered, with an empty room type after the 0.
    EXPECT_EQ(driverOf(*roomless).calls, std::vector<std::string>{"trigger 0 "});
}

// "running": false is always answered: a blind that takes move commands stops, any
// other blind answers that it cannot.
TEST_F(DeviceSet, RunningFalseStopsTheBlindOrIsAnswered)
{
    auto moving = makeDevice("every", {Capability::simpleBlind});
    EXPECT_EQ(answerTo(*moving, R"({"running":false})"), "");
    // Stopping is sent as an ordinary move command, logged as 3, where "closing" is logged as 1.
    EXPECT_EQ(driverOf(*moving).calls, std::vector<std::string>{"move 3"});

    // A blind that only takes positions passes validation, unlike a plain switch, which answers
    // "this device cannot be running". The refusal comes when the member is applied, without
    // asking the driver.
    auto positioned = makeDevice("every", {Capability::blind});
    EXPECT_EQ(answerTo(*positioned, R"({"running":false})"), "unable to stop the blind");
    EXPECT_TRUE(driverOf(*positioned).calls.empty());
}

// Configuration parameters are passed on even though the driver reports itself as not learned.
// Both spellings end in the same driver call, and the logged number is the count of parameters:
// the single object arrives as a list of one.
TEST_F(DeviceSet, ZwaveParametersReachTheDriverWithoutLearnedTest)
{
    auto device = makeDevice("every", {Capability::zwaveConfiguration});
    driverOf(*device).learned = false;
    EXPECT_EQ(answerTo(*device, R"({"zwaveConfigParameter":{"parameter":5,"size":1,"value":1}})"), "");
    EXPECT_EQ(answerTo(*device, R"({"zwaveConfigParameters":[{"parameter":5,"size":1,"value":1},
                                                            {"parameter":7,"size":2,"value":300}]})"),
              "");
    EXPECT_EQ(driverOf(*device).calls,
              (std::vector<std::string>{"setConfigParameters 1", "setConfigParameters 2"}));
    driverOf(*device).accepts = false;
    // The plural and singular members have their own failure texts, which differ in the last
    // letter; an empty list gets the plural one.
    EXPECT_EQ(answerTo(*device, R"({"zwaveConfigParameters":[]})"), "unable to set Z-Wave configuration parameters");
    EXPECT_EQ(answerTo(*device, R"({"zwaveConfigParameter":{"parameter":5,"size":1,"value":1}})"),
              "unable to set Z-Wave configuration parameter");
}

// The request pointer may be null: failures then show only in the return value and no answer is
// recorded. This covers both set and a direct applyProperty call with an unknown name, while a
// valid change still returns true.
TEST_F(DeviceSet, WithoutRequestFailuresOnlyReturnFalse)
{
    auto device = makeDevice("every", everything);
    EXPECT_FALSE(device->set(parse(R"({"nope":1})"), nullptr));
    EXPECT_FALSE(device->applyProperty("nope", Json::Value(1), nullptr));
    EXPECT_TRUE(device->set(parse(R"({"power":"on"})"), nullptr));
    EXPECT_TRUE(RequestCapture::answers().empty());
}

} // namespace
