// Feeds arbitrary reports to the device states of one device: the message type and the
// payload as an adapter sends them, filed, written back, loaded again and reported; when the
// payload is a bus message, filed from its parsed tree as from its text; and a typed report
// made of the payload, as the hub's own drivers make one, filed as its event text is.
#include "VESK/JsonText.h"
#include "VESK/Message.h"
#include "callback/CallbackService.h"
#include "data/devicestates/DeviceStates.h"
#include "data/devicestates/TypedReport.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "util/Json.h"
#include "vesk/VeskService.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

// One of each filing rule: single, alarm and meter keys, split configuration, setpoints.
constexpr const char* serviceNames[] = {"out_bin_switch", "alarm_fire", "meter_elec", "dev_sys",
                                        "thermostat",     "water_heater", "sensor_temp", "alarm_water"};

struct Home {
    Home()
    {
        static const std::string root = [] {
            char pattern[] = "/tmp/device-states-fuzz-XXXXXX";
            const std::string folder = mkdtemp(pattern);
            std::filesystem::create_directories(folder + "/var/lib/hollant/tessarin/backup");
            setenv("TESSARIN_ROOT", folder.c_str(), 1);
            return folder;
        }();
        db->exec(Database::OPEN_TIME_SCRIPT);
        Migration::migrate(*db);
        db->exec("INSERT INTO device (deviceId, model) VALUES (1, 'vesk');");
        for (const char* name : serviceNames) {
            services.push_back(VeskService::fromJson(nlohmann::json{
                {"name", name}, {"groups", nlohmann::json::array()}, {"props", nlohmann::json::object()},
                {"address", std::string("/rt:dev/rn:zw/ad:1/sv:") + name + "/ad:1_0"}}));
        }
    }

    std::shared_ptr<Database> db = std::make_shared<Database>(":memory:");
    std::vector<VeskService> services;
};

// The report without the times of its values, which two recordings need not share.
std::string withoutTimes(Json::Value device)
{
    for (Json::Value& service : device["services"]) {
        for (Json::Value& attribute : service["attributes"]) {
            for (Json::Value& value : attribute["values"]) value.removeMember("ts");
        }
    }
    return HL::toJsonText(device);
}

// The message the Vesk driver parsed is filed as its text would be, repeated or not: read
// by the scan (its single value, props and tags outside its tree) and read from the parser's
// whole tree.
void compareWithParsedMessage(const Home& home, const VeskService& service, std::string_view type,
                              std::string_view payload)
{
    VeskMessage message;
    VeskMessage whole;
    try {
        message = VeskMessage::parse(payload);
        whole = VeskMessage::fromTree(parseCheckedJson(payload));
    } catch (const std::exception&) {
        return;
    }
    DeviceStates fromText(1, home.db);
    DeviceStates fromMessage(1, home.db);
    DeviceStates fromTree(1, home.db);
    for (int round = 0; round < 2; ++round) {
        fromText.onEvent(service, type, payload);
        fromMessage.onEvent(service, type, message);
        fromTree.onEvent(service, type, whole);
        const std::string filed = withoutTimes(fromText.toJson());
        if (filed != withoutTimes(fromMessage.toJson()) || filed != withoutTimes(fromTree.toJson())) {
            std::fprintf(stderr, "a parsed message was filed otherwise than its text\n");
            std::abort();
        }
    }
}

// Printable text without the escapes of the writer, as the drivers' units and alarm events
// are: other bytes are read back otherwise than written, whichever road files them.
std::string printable(std::string_view bytes)
{
    std::string text(bytes);
    for (char& c : text) c = char(0x20 + static_cast<unsigned char>(c) % 0x5f);
    return text;
}

// The payload's first byte picks the kind of value, the next eight its bits, the rest up to a
// line end the unit and after it the alarm's event.
void compareWithTypedReport(const Home& home, const VeskService& service, std::string_view type,
                            std::string_view payload)
{
    constexpr std::size_t headerBytes = 9;
    if (payload.size() < headerBytes) return;
    const auto kind = static_cast<unsigned char>(payload[0]);
    std::uint64_t bits = 0;
    std::memcpy(&bits, payload.data() + 1, sizeof bits);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    const std::string_view rest = payload.substr(headerBytes);
    const std::size_t lineEnd = rest.find('\n');
    const std::string unit = printable(rest.substr(0, lineEnd));
    const std::string event = lineEnd == std::string_view::npos ? std::string() : printable(rest.substr(lineEnd + 1));
    struct Kind {
        const char* valueType;
        TypedReport::Value value;
    };
    const Kind kinds[] = {{"bool", (bits & 1) != 0},
                          {"int", static_cast<int>(static_cast<std::uint32_t>(bits))},
                          {"float", real},
                          {"str_map", AlarmReading{event, (bits & 1) != 0}}};
    const Kind& chosen = kinds[kind % std::size(kinds)];
    const TypedReport report{type, chosen.valueType, chosen.value, unit};
    // The bus takes the echo of a text that reads back for one of the report's type without
    // reading it: the reader must agree.
    const bool plainType = std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (report.readsBack() && plainType &&
        VeskMessage::parse(report.eventText(service.name(), "2026-12-13T01:02:03+0000", "u")).type != type) {
        std::fprintf(stderr, "a report's text that reads back is not read as of its type\n");
        std::abort();
    }
    DeviceStates fromText(1, home.db);
    DeviceStates fromReport(1, home.db);
    for (int round = 0; round < 2; ++round) {
        fromText.onEvent(service, type, report.eventText(service.name(), "2026-12-13T01:02:03+0000", "u"));
        fromReport.onReport(service, report);
        if (withoutTimes(fromText.toJson()) != withoutTimes(fromReport.toJson())) {
            std::fprintf(stderr, "a typed report was filed otherwise than its event text\n");
            std::abort();
        }
    }
}

} // namespace

// The first byte picks the service, the text up to the first line end is the type and
// the rest the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Home home;
    if (size == 0) return 0;
    const VeskService& service = home.services[data[0] % home.services.size()];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t lineEnd = text.find('\n');
    const std::string_view type = lineEnd == std::string_view::npos ? std::string_view("evt.alarm.report")
                                                                    : text.substr(0, lineEnd);
    const std::string_view payload = lineEnd == std::string_view::npos ? text : text.substr(lineEnd + 1);
    {
        DeviceStates states(1, home.db);
        states.onEvent(service, type, payload);
        states.toJson();
        home.db->deferredActions().flush();
    }
    compareWithParsedMessage(home, service, type, payload);
    compareWithTypedReport(home, service, type, payload);
    DeviceStates loaded(1, home.db);
    loaded.toJson();
    loaded.clear();
    return 0;
}
