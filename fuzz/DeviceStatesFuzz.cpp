// Feeds arbitrary reports to the device states of one device: the message type and the
// payload as an adapter sends them, filed, written back, loaded again and reported.
#include "callback/CallbackService.h"
#include "data/DeviceStates.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "vesk/VeskService.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    DeviceStates loaded(1, home.db);
    loaded.toJson();
    loaded.clear();
    return 0;
}
