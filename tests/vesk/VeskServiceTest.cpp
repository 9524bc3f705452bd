/*
 * Checks how a service description in JSON becomes a VeskService and how its props are read
 * afterwards. fromJson never gives up on a bad member: it logs the failure, keeps that member's
 * default and goes on, so the tests run it inside captured() and compare both the log and the
 * resulting object. Kind and interface lookups work on the texts read there, and VeskServiceProp
 * reads lists out of the stored props.
 */
#include "vesk/VeskService.h"

#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

namespace {

using NJson = nlohmann::json;

TEST(VeskService, ReadsACompleteServiceWithoutLogging)
{
    VeskService service;
    // The lambda assigns to the outer service, so the object can be examined after the log has
    // been collected.
    const std::string log = captured([&] {
        service = VeskService::fromJson(NJson::parse(R"({
            "name": "out_bin_switch", "address": "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:5_0",
            "groups": ["ch_0"], "props": {},
            "interfaces": [{"msg_t": "evt.binary.report"}, {"msg_t": "cmd.binary.set"}, {"msg_t": "cmd.binary.set"}]})"));
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(service.name(), "out_bin_switch");
    EXPECT_EQ(service.address(), "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:5_0");
    EXPECT_EQ(service.kind(), VeskServiceKind::out_bin_switch);
    EXPECT_TRUE(service.isEnabled());
    // The input lists evt.binary.report first and cmd.binary.set twice; the result has each text
    // once, in sorted order.
    EXPECT_EQ(std::vector<std::string>(service.interfaces().begin(), service.interfaces().end()),
              (std::vector<std::string>{"cmd.binary.set", "evt.binary.report"}));
    // Unknown counts as supported once an interface text has no enumerator of its own. The test
    // with just cmd.config.set in two spellings shows the opposite result.
    EXPECT_TRUE(service.supports(VeskInterface::unknown));
    EXPECT_FALSE(service.supports(VeskInterface::configSet));
    EXPECT_EQ(service.props(), NJson::object());
    EXPECT_TRUE(service.inGroup("ch_0"));
    EXPECT_FALSE(service.inGroup("CH_0"));
}

TEST(VeskService, KeepsDefaultsOfUnreadableMembersAndLogsEach)
{
    struct Case {
        const char* json;
        const char* logged; // "" for no line
    };
    // Name, address, groups and props are logged when missing, while props may hold any JSON
    // value, even null or 1. A wrongly typed enabled or interfaces is passed over without a line,
    // but a bad entry inside an interfaces array is logged.
    const Case cases[] = {
        {R"({"name":"a","address":"b","groups":["ch_0",5],"props":null})", "Failed to get property groups: "},
        {R"({"address":"b","groups":[],"props":1})", "Failed to get property name: "},
        {R"({"name":"a","groups":[],"props":1})", "Failed to get property address: "},
        {R"({"name":"a","address":"b","groups":[]})", "Failed to get property props: "},
        {R"({"name":"a","address":"b","groups":[],"props":1,"interfaces":[{"x":1},7]})",
         "Failed to parse VESK interface: "},
        {R"({"name":"a","address":"b","groups":[],"props":1,"enabled":"yes","interfaces":"none"})", ""},
    };
    for (const Case& c : cases) {
        VeskService service;
        const std::string log = captured([&] { service = VeskService::fromJson(NJson::parse(c.json)); });
        // Only the start of the log is compared, because the text after the colon describes the
        // particular error.
        if (*c.logged)
            EXPECT_EQ(log.rfind(std::string("VeskService: ") + c.logged, 0), 0u) << c.json << "\n" << log;
        else
            EXPECT_EQ(log, "") << c.json;
        // Holds for "enabled":"yes" as well: a value that is not a boolean leaves the default of
        // true.
        EXPECT_TRUE(service.isEnabled());
    }
    // One bad entry discards the whole list: "ch_0" is readable, but the 5 after it leaves groups
    // empty rather than half filled.
    const auto broken = VeskService::fromJson(NJson::parse(R"({"groups":["ch_0",5]})"));
    EXPECT_TRUE(broken.groups().empty());
    EXPECT_TRUE(broken.props().is_null());
    captured([] { VeskService::fromJson(NJson::parse("[1]")); }); // not an object: every member logged, no throw
}

// Both spellings map to configSet, yet they are stored as two separate texts. Neither is unknown,
// so supports(unknown) is false.
TEST(VeskService, InterfaceTableIgnoresCaseButKeepsBothSpellings)
{
    const auto service = VeskService::fromJson(NJson::parse(
        R"({"name":"dev_sys","address":"a","groups":[],"props":{},
            "interfaces":[{"msg_t":"cmd.config.set"},{"msg_t":"CMD.CONFIG.SET"}]})"));
    EXPECT_EQ(service.interfaces().size(), 2u);
    EXPECT_TRUE(service.supports(VeskInterface::configSet));
    EXPECT_FALSE(service.supports(VeskInterface::unknown));
}

TEST(VeskService, NamePrefixesAndKinds)
{
    struct Case {
        const char* name;
        VeskServiceKind kind;
        bool alarm, meter, inverter, sensor;
    };
    // The prefix tests are independent of the kind: alarm_burglar has no kind of its own but is
    // still an alarm. Prefixes respect case, and the underscore belongs to them, so "Alarm_fire",
    // "inverter" and "sensor" match nothing.
    const Case cases[] = {
        {"alarm_fire", VeskServiceKind::alarm_fire, true, false, false, false},
        {"Alarm_fire", VeskServiceKind::unknown, false, false, false, false},
        {"alarm_burglar", VeskServiceKind::unknown, true, false, false, false},
        {"meter_elec", VeskServiceKind::meter_elec, false, true, false, false},
        {"inverter", VeskServiceKind::unknown, false, false, false, false},
        {"inverter_solar", VeskServiceKind::unknown, false, false, true, false},
        {"sensor_uv", VeskServiceKind::sensor_uv, false, false, false, true},
        {"sensor", VeskServiceKind::unknown, false, false, false, false},
    };
    for (const Case& c : cases) {
        const auto s = VeskService::fromJson(NJson{{"name", c.name}, {"address", ""}, {"groups", NJson::array()},
                                                  {"props", nullptr}});
        EXPECT_EQ(s.kind(), c.kind) << c.name;
        EXPECT_EQ(s.isAlarm(), c.alarm) << c.name;
        EXPECT_EQ(s.isMeter(), c.meter) << c.name;
        EXPECT_EQ(s.isInverter(), c.inverter) << c.name;
        EXPECT_EQ(s.isSensor(), c.sensor) << c.name;
    }
}

TEST(VeskServiceProp, ReadsTextListsOrLeavesTheOutputAlone)
{
    const auto service = VeskService::fromJson(NJson::parse(
        R"({"name":"color_ctrl","address":"a","groups":[],"props":{"sup_components":["red","hue"],"bad":[1]}})"));
    // The old entry makes both outcomes visible: success replaces the list instead of appending to
    // it, and failure leaves "kept" in place.
    std::vector<std::string> list{"kept"};
    EXPECT_TRUE(VeskServiceProp::getStringArray(service, "sup_components", list));
    EXPECT_EQ(list, (std::vector<std::string>{"red", "hue"}));
    // "bad" is an array with a number in it and "missing" is absent; both return false and log the
    // property along with the service name.
    for (const char* name : {"bad", "missing"}) {
        list = {"kept"};
        const std::string log = captured([&] { EXPECT_FALSE(VeskServiceProp::getStringArray(service, name, list)); });
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
        EXPECT_EQ(log.rfind(std::string("VeskServiceProp: Failed to parse ") + name + " for color_ctrl: ", 0), 0u);
    }
}

} // namespace
