/*
 * Times the two directions of a bus message separately: parsing a sensor event from text, and
 * building commands and writing them as text, once with a single boolean and once with a map of 32
 * entries. Inputs are prepared outside the timed loops.
 */
#include "VESK/Message.h"

#include <benchmark/benchmark.h>

namespace {

const std::string sensorEvent =
    R"({"ctime":"2026-12-12T02:00:00+0100","props":{"unit":"C"},"serv":"sensor_temp","src":"zwave-ad",)"
    R"("tags":[],"type":"evt.sensor.report","uid":"2f1d0c8e-7a4b-4c1d-9e2f-0a1b2c3d4e5f","val":21.5,)"
    R"("val_t":"float","ver":"1"})";

void parseSensorEvent(benchmark::State& state)
{
    for (auto _ : state) {
        VeskMessage message = VeskMessage::parse(sensorEvent);
        // Reading the value and handing it over keeps the optimizer from dropping the parse.
        benchmark::DoNotOptimize(message.getFloat());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sensorEvent.size()));
}
BENCHMARK(parseSensorEvent);

void writeSwitchCommand(benchmark::State& state)
{
    for (auto _ : state) {
        VeskMessage message("cmd.binary.set", "out_bin_switch", true);
        benchmark::DoNotOptimize(message.toText("tessarin"));
    }
}
BENCHMARK(writeSwitchCommand);

void writeConfigurationMap(benchmark::State& state)
{
    std::map<std::string, std::string> parameters;
    // Entry 3 becomes "3" with "21;2"; keys sort as text, so "10" precedes "2".
    for (int i = 0; i < 32; ++i)
        parameters.emplace(std::to_string(i), std::to_string(i * 7) + ";2");
    for (auto _ : state) {
        VeskMessage message("cmd.config.set", "dev_sys", parameters);
        benchmark::DoNotOptimize(message.toText("tessarin"));
    }
}
BENCHMARK(writeConfigurationMap);

} // namespace
