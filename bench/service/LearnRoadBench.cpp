// The time of one inclusion and one exclusion through the running daemon, from the app's
// request to its final reply, with the adapter (played here on the bus) answering each
// command at once. Each iteration includes a new node and excludes it again.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// runOperation accepts a command only on this exact topic, and Setup waits for it before the
// benchmark may start.
constexpr const char* adapterCommands = "pt:j1/mt:cmd/rt:ad/rn:zw/ad:1";
constexpr const char* adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";

// Members are destroyed in reverse order, so the app client and the daemon go before the adapter
// and the broker they talk through. When a step of the constructor fails, ready stays false and
// the pointers may be null.
struct Setup {
    e2e::Broker broker{false};
    std::unique_ptr<e2e::MqttProbe> adapter;
    std::unique_ptr<e2e::Daemon> daemon;
    e2e::AppClient app;
    bool ready = false;

    Setup()
    {
        if (!broker.start()) return;
        adapter = std::make_unique<e2e::MqttProbe>(broker.url());
        daemon = std::make_unique<e2e::Daemon>(broker);
        // The adapter connects before the daemon starts, so that it is already on the bus when the
        // daemon first publishes to the command topic. The chain stops at the first step that
        // fails.
        ready = adapter->connect() && daemon->start() && adapter->waitForTopic(adapterCommands) && app.connect();
    }
};

// Both reports carry the address; only the inclusion report adds the group and the one switch
// service. Address "101" gives a service address ending in "ad:101_1".
json report(const char* type, const std::string& address)
{
    json value = {{"address", address}};
    if (std::string_view(type) == "evt.thing.inclusion_report") {
        value["groups"] = {"ch_1"};
        value["services"] = {{{"name", "out_bin_switch"},
                              {"address", "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:" + address + "_1"},
                              {"groups", {"ch_1"}}}};
    }
    return {{"serv", "zwave-ad"}, {"type", type}, {"val_t", "object"}, {"val", value}, {"props", nullptr},
            {"tags", nullptr}};
}

// Sends the request, answers the adapter command it causes with the report, and returns the
// final reply with the milliseconds it took.
std::optional<json> runOperation(Setup& setup, json request, const char* command, const json& answer, double& ms)
{
    // Taken before the request goes out, so that the wait below passes over the commands of
    // earlier iterations, which contain the same text.
    const size_t from = setup.adapter->count();
    const Clock::time_point sent = Clock::now();
    if (!setup.app.submit(request)) return std::nullopt;
    const auto commanded = setup.adapter->waitFor(
        [&](const e2e::MqttMessage& message) {
            return message.topic == adapterCommands && message.payload.find(command) != std::string::npos;
        },
        e2e::kWait, from);
    if (!commanded || !setup.adapter->publish(adapterEvents, answer.dump())) return std::nullopt;
    // The callers' requests have no requestId, so this relies on submit having put one into the
    // local copy.
    std::optional<json> reply = setup.app.waitForResponse(request["requestId"]);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    return reply;
}

// Sorts the caller's vector in place. With an even count it takes the upper of the two middle
// values: of 50, the one at index 25.
double median(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void InclusionAndExclusion(benchmark::State& state)
{
    Setup setup;
    if (!setup.ready) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    std::vector<double> inclusions;
    std::vector<double> exclusions;
    int node = 100;
    for (auto _ : state) {
        // Every iteration takes a fresh address, starting at 101, so no node is included twice.
        const std::string address = std::to_string(++node);
        double ms = 0;
        const std::optional<json> added =
            runOperation(setup, {{"cmd", "add"}, {"component", "thing"}, {"param", {{"adapter", "zwave"}}}},
                         "cmd.thing.inclusion", report("evt.thing.inclusion_report", address), ms);
        if (!added || (*added)["msg"]["data"]["success"] != true) {
            state.SkipWithError("the inclusion failed");
            return;
        }
        inclusions.push_back(ms);
        // The exclusion names the thing by the id the daemon gave in its inclusion reply, not by
        // the node's address.
        const json thing = (*added)["msg"]["data"]["param"]["thing"];
        const std::optional<json> removed =
            runOperation(setup, {{"cmd", "delete"}, {"component", "thing"}, {"id", thing}}, "cmd.thing.exclusion",
                         report("evt.thing.exclusion_report", address), ms);
        if (!removed || (*removed)["msg"]["data"]["success"] != true) {
            state.SkipWithError("the exclusion failed");
            return;
        }
        exclusions.push_back(ms);
    }
    state.counters["inclusion_median_ms"] = median(inclusions);
    state.counters["exclusion_median_ms"] = median(exclusions);
    // The last value is the largest only because median has already sorted the vector, so these
    // two lines must stay after the calls above.
    state.counters["inclusion_max_ms"] = inclusions.empty() ? 0 : inclusions.back();
    state.counters["exclusion_max_ms"] = exclusions.empty() ? 0 : exclusions.back();
}
// Real time, because the work is done in the daemon while this thread mostly waits.
BENCHMARK(InclusionAndExclusion)->UseRealTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
