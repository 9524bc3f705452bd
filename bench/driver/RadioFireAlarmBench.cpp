// How soon a fire alarm lights every radio light while the gateway module loses 30 % of the
// hub's frames (it neither answers a lost frame nor passes it on): from the smoke detector's
// telegram until the last of 20 or of 50 relay actuators has obeyed an "on" of the hub. The
// relays report each switching they obey, as relays in the wall do. Each run starts a new
// daemon on a new home, with its own draw of the lost frames; the time of each run is printed.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/EnOceanModule.h"
#include "harness/SqliteFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Bytes;
using e2e::EnOceanModule;
using nlohmann::json;

constexpr double lostFraction = 0.3;
constexpr std::uint32_t detector = 0x01A0AA01u;
constexpr std::uint32_t firstLight = 0x0199AC00u;
constexpr std::uint32_t baseId = 0xFF800000u;
constexpr std::uint8_t rps = 0xF6;
constexpr std::uint8_t relayOn = 0x70; // the switch byte of an "on", and the relay's status

std::string hex(std::uint32_t address)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", address);
    return text;
}

// A residential area's room with a radio smoke detector and the lights: relay k (1 to lights)
// is device 100 + k at firstLight + k, obeying the hub's sender offset k.
std::string homeScript(int lights)
{
    std::string script = "BEGIN;"
                         "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
                         "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
                         "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);"
                         "INSERT INTO device (deviceId, model, funct, roomId) VALUES (5, 'FRW-WS', NULL, 101);"
                         "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
                         "(5, 'deviceAddr', '" +
                         hex(detector) + "');";
    for (int k = 1; k <= lights; ++k) {
        const std::string id = std::to_string(100 + k);
        script += "INSERT INTO device (deviceId, model, funct, roomId) VALUES (" + id + ", 'FSR61', 'lighting', 101);";
        script += "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (" + id +
                  ", 'deviceAddr', '" + hex(firstLight + std::uint32_t(k)) + "'), (" + id + ", 'offset', '" +
                  std::to_string(k) + "');";
    }
    return script + "COMMIT;";
}

Bytes telegram(std::uint8_t data, std::uint32_t sender)
{
    return EnOceanModule::frame(EnOceanModule::radioErp1,
                                {rps, data, std::uint8_t(sender >> 24), std::uint8_t(sender >> 16),
                                 std::uint8_t(sender >> 8), std::uint8_t(sender), 0},
                                {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x48, 0});
}

// The relays in the wall: each obeys the hub's switch telegrams from its own sender ID and
// reports its new state; the time each first came on.
class Relays {
public:
    explicit Relays(int count) : onAt_(std::size_t(count)) {}

    std::optional<Bytes> obey(const Bytes& frame)
    {
        const Bytes data = EnOceanModule::dataOf(frame);
        if (data.size() != 7 || data[0] != rps) return std::nullopt;
        const std::uint32_t sender =
            std::uint32_t(data[2]) << 24 | std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 8 | data[5];
        const std::uint32_t offset = sender - baseId;
        if (offset < 1 || offset > onAt_.size()) return std::nullopt;
        if (data[1] == relayOn) {
            std::lock_guard lock(mutex_);
            std::optional<Clock::time_point>& on = onAt_[offset - 1];
            if (!on) on = Clock::now();
        }
        return telegram(data[1], firstLight + offset);
    }

    // When the last relay came on; none while one is still off.
    std::optional<Clock::time_point> lastOn() const
    {
        std::lock_guard lock(mutex_);
        Clock::time_point last{};
        for (const auto& on : onAt_) {
            if (!on) return std::nullopt;
            last = std::max(last, *on);
        }
        return last;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> onAt_;
};

// One run on a new daemon: the seconds from the smoke telegram until the last light is on; none
// when something did not start or a light stayed off for two minutes.
std::optional<double> fireAlarmRun(e2e::Broker& broker, int lights, std::uint32_t seed)
{
    e2e::Daemon daemon(broker);
    if (!daemon.start() || !daemon.waitForLine("Tessarin: starting...") || daemon.stop() != 0) return std::nullopt;
    if (!e2e::SqliteFile(daemon.databasePath()).exec(homeScript(lights))) return std::nullopt;
    EnOceanModule module;
    Relays relays(lights);
    module.setRadio([&relays](const Bytes& frame) { return relays.obey(frame); });
    e2e::AppClient app;
    if (!module.plugInto(daemon) || !daemon.start() || !daemon.waitForLine("EnOcean: Base address") || !app.connect())
        return std::nullopt;
    json edit = {{"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"delay", 0}}}};
    if (!app.request(edit)) return std::nullopt;
    module.loseFrames(lostFraction, seed);
    const Clock::time_point smoke = Clock::now();
    module.inject(telegram(0x10, detector));
    std::optional<Clock::time_point> last;
    while (!(last = relays.lastOn()) && Clock::now() - smoke < std::chrono::minutes(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    daemon.stop();
    if (!last) return std::nullopt;
    return std::chrono::duration<double>(*last - smoke).count();
}

void BM_FireAlarmLightsEveryRadioLight(benchmark::State& state)
{
    static e2e::Broker broker(false);
    if (!broker.running() && !broker.start()) return state.SkipWithError("the broker did not start");
    const int lights = static_cast<int>(state.range(0));
    std::uint32_t seed = 0;
    for (auto _ : state) {
        const std::optional<double> seconds = fireAlarmRun(broker, lights, ++seed);
        if (!seconds) return state.SkipWithError("a daemon did not start, or a light stayed off");
        std::printf("%d lights, run %u: the last on after %.2f s\n", lights, seed, *seconds);
        state.SetIterationTime(*seconds);
    }
}
BENCHMARK(BM_FireAlarmLightsEveryRadioLight)
    ->Arg(20)
    ->Arg(50)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
