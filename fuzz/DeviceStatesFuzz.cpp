// Feeds arbitrary reports to the device states of one device: the message type and the
// payload as an adapter sends them, filed, written back, loaded again and reported; and,
// when the payload is a bus message, filed from its parsed tree as from its text.
#include "VESK/Message.h"
#include "callback/CallbackService.h"
#include "data/devicestates/DeviceStates.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "util/Json.h"
#include "vesk/VeskService.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The message the Vesk driver parsed is filed as its text would be, repeated or not.
void compareWithParsedMessage(const Home& home, const VeskService& service, std::string_view type,
                              std::string_view payload)
{
    VeskMessage message;
    try {
        message = VeskMessage::parse(payload);
    } catch (const std::exception&) {
        return;
    }
    DeviceStates fromText(1, home.db);
    DeviceStates fromMessage(1, home.db);
    for (int round = 0; round < 2; ++round) {
        fromText.onEvent(service, type, payload);
        fromMessage.onEvent(service, type, message);
        if (withoutTimes(fromText.toJson()) != withoutTimes(fromMessage.toJson())) {
            std::fprintf(stderr, "a parsed message was filed otherwise than its text\n");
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
    DeviceStates loaded(1, home.db);
    loaded.toJson();
    loaded.clear();
    return 0;
}
