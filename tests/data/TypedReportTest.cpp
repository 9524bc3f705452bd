// The reports of the hub's own radio drivers are written as event text straight from the
// reading, and the device states file the reading without that text. Both must be what the
// event's tree gave: the text the tree's writer writes, and the states, report and stored
// rows that reading that text back gave.
#include "tests/data/DeviceStatesFixture.h"

#include "data/devicestates/TypedReport.h"
#include "util/Json.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The event as it was built before: a tree of the message, written by the tree's writer.
std::string treeEventText(HL::TemporaryStringView serviceName, const TypedReport& report,
                          HL::TemporaryStringView ctime, HL::TemporaryStringView uid)
{
    Json::Value message(Json::objectValue);
    message["corid"] = "";
    message["ctime"] = ctime.toString();
    message["props"] = Json::Value(Json::objectValue);
    if (!report.unit.empty()) message["props"]["unit"] = report.unit.toString();
    message["serv"] = serviceName.toString();
    message["src"] = "tessarin";
    message["tags"] = Json::Value(Json::arrayValue);
    message["type"] = report.type.toString();
    message["uid"] = uid.toString();
    Json::Value& val = message["val"];
    if (const AlarmReading* alarm = std::get_if<AlarmReading>(&report.value)) {
        val["event"] = alarm->event.toString();
        val["status"] = alarm->active ? "activ" : "deactiv";
    } else {
        std::visit([&](auto reading) {
            if constexpr (!std::is_same_v<decltype(reading), AlarmReading>) val = reading;
        }, report.value);
    }
    message["val_t"] = report.valueType.toString();
    message["ver"] = "1";
    return HL::toJsonText(message);
}

struct RadioReport {
    const char* service;
    TypedReport report;
};

// Every kind of reading the radio drivers report, with the values at the edges of their
// text: whole and negative zero reals, the smallest and largest, NaN and the infinities.
const RadioReport radioReports[] = {
    {"out_bin_switch", {"evt.binary.report", "bool", true, {}}},
    {"out_bin_switch", {"evt.binary.report", "bool", false, {}}},
    {"out_lvl_switch", {"evt.lvl.report", "int", 50, {}}},
    {"out_lvl_switch", {"evt.lvl.report", "int", std::numeric_limits<int>::min(), {}}},
    {"out_lvl_switch", {"evt.binary.report", "bool", false, {}}},
    {"meter_elec", {"evt.meter.report", "float", 0.0, "W"}},
    {"meter_elec", {"evt.meter.report", "float", 1234.5, "W"}},
    {"meter_elec", {"evt.meter.report", "float", infinity, "W"}},
    {"meter_elec", {"evt.meter.report", "float", 1e300, "W"}},
    {"sensor_temp", {"evt.sensor.report", "float", 21.6, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", 0.1 + 0.2, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", -0.0, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", 22.0, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", -40.0 + 1.0 / 3.0, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", 4.9e-324, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", std::nan(""), "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", -infinity, "C"}},
    {"sensor_temp", {"evt.sensor.report", "float", 19.5, ""}},
    {"sensor_lumin", {"evt.sensor.report", "float", 510.0, "lux"}},
    {"sensor_presence", {"evt.presence.report", "bool", true, {}}},
    {"sensor_contact", {"evt.open.report", "bool", false, {}}},
    {"alarm_fire", {"evt.alarm.report", "str_map", AlarmReading{"smoke", true}, {}}},
    {"alarm_fire", {"evt.alarm.report", "str_map", AlarmReading{"smoke", false}, {}}},
    {"battery", {"evt.alarm.report", "str_map", AlarmReading{"low_battery", true}, {}}},
    {"battery", {"evt.alarm.report", "str_map", AlarmReading{"low_battery", false}, {}}},
    {"sensor_temp", {"evt.sensor.report", "float", 21.6, "C"}},
    // The rules of other services: a split val, and keys that the reading does not carry.
    {"dev_sys", {"evt.config.report", "str_map", AlarmReading{"mode", true}, {}}},
    {"dev_sys", {"evt.config.report", "int", 3, {}}},
    {"dev_sys", {"evt.group.report", "str_map", AlarmReading{"group", false}, {}}},
    {"thermostat", {"evt.setpoint.report", "float", 21.0, "C"}},
    {"meter_elec", {"evt.meter.report", "float", 12.0, ""}},
};

TEST(TypedReportText, EveryRadioReadingIsWrittenAsItsTree)
{
    for (const RadioReport& radio : radioReports) {
        for (const auto& [ctime, uid] : {std::pair{"2026-12-13T01:02:03.456+0000", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
                                         std::pair{"", "quote \" back \\ tab \t é"}}) {
            const std::string text = radio.report.eventText(radio.service, ctime, uid);
            EXPECT_EQ(text, treeEventText(radio.service, radio.report, ctime, uid));
        }
    }
}

class TypedReportStates : public DeviceStatesFixture {};

// The readings in sequence, changed and repeated, on two devices: one reads the event's text,
// the other takes the reading. Reports, logs and the rows written back must not differ.
TEST_F(TypedReportStates, ReadingsAreFiledAndWrittenAsTheirEventTexts)
{
    std::size_t rowsWritten = 0;
    compareRoads(
        [&](DeviceStates& fromText, DeviceStates& fromReport) {
            for (const RadioReport& radio : radioReports) {
                const std::string text = radio.report.eventText(radio.service, "2026-12-13T01:02:03.456+0000", "u");
                SCOPED_TRACE(text);
                const VeskService reporter = service(radio.service);
                const std::string textLog = logOf([&] { fromText.onEvent(reporter, radio.report.type, text); });
                const std::string reportLog = logOf([&] { fromReport.onReport(reporter, radio.report); });
                EXPECT_EQ(reportLog, textLog);
                ASSERT_EQ(reportedValues(fromReport.toJson()), reportedValues(fromText.toJson()));
                EXPECT_EQ(HL::toJsonText(fromReport.toJson()), HL::toJsonText(fromText.toJson()));
            }
        },
        rowsWritten);
    EXPECT_GE(rowsWritten, 9u);
}

} // namespace
